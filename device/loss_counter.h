// Frames a link lost, counted frame by frame from arrival times alone.
//
// The sensor's period is taken from the last gaps, once kLossWarmUp are
// known (the frames lost in those are told with the frame that completes
// them): their median, or, when the median is less than half their mean
// (frames that come in bursts), the mean of the gaps but the stalls (gaps
// over four times the 90th percentile).
//
// A steady sensor: each gap adds its length in periods less one to a
// balance. A frame on time adds 0, a lost frame leaves a gap of two periods
// and adds 1. Whole periods in the balance are frames lost before the frame
// that brought them; a frame that came early is a credit (up to
// kLossCredit frames) against the next gaps. So the frames counted over a
// run are, to within one, the periods it spans less the frames that came.
//
// A sensor sending bursts: frames are counted lost only in a stall, in
// periods of the mean gap of the whole run but its stalls (a window's mean
// would depend on where in the pattern it starts).
//
// What timing cannot tell: a sensor that lost every other frame looks like
// one with twice the period (nothing lost); a frame late by more than half
// a period looks like a frame lost before it (the next frame, early, gives
// it back as credit); frames lost within a burst pattern.
#pragma once

#include <deque>

const int kLossWarmUp = 20;
const int kLossWindow = 101;  // gaps in the period's estimate
const double kLossCredit = 16;

struct LossCounter {
  std::deque<float> recentMs;  // the last kLossWindow gaps
  double balance = 0;          // periods seen less frames, not yet counted
  long long lost = 0;          // all counted so far
  double runMs = 0;            // the gaps of the run but its stalls
  long long runGaps = 0;
};

// The gap before a frame, in ms; the frames lost just before it.
long long countLostBefore(LossCounter &counter, double gapMs);
// The period the counter works with now (0 while warming up).
double lossPeriodMs(const LossCounter &counter);
