// Frames a link lost, counted frame by frame from arrival times alone.
//
// The sensor's period is taken from the recent gaps: their median, or, when
// the median is less than half their mean (frames that come in bursts), the
// mean; gaps longer than four times the 90th percentile (the sensor
// stalled) are left out of the mean. Each gap adds its length in periods less one to a balance: a frame
// on time adds 0, a lost frame leaves a gap of two periods and adds 1, a
// burst's frames add -1 each and its pause as much back. Whole periods in
// the balance are frames lost before the frame that brought them; frames
// that came early are a credit (up to kLossCredit frames) against the next
// gaps. So the frames counted lost over a run are, to within one, the
// periods the run spans less the frames that came in it, however they were
// spread, and the counts of single frames add up to the run's.
//
// What timing cannot tell: a sensor that lost every other frame looks like
// one with twice the period (nothing lost), and frames lost in a burst's
// pattern change its mean period a little. Nothing is counted before
// kLossWarmUp gaps are known.
#pragma once

#include <deque>

const int kLossWarmUp = 4;
const int kLossWindow = 101;  // gaps in the period's estimate
const double kLossCredit = 16;

struct LossCounter {
  std::deque<float> recentMs;  // the last kLossWindow gaps
  double balance = 0;          // periods seen less frames, not yet counted
  long long lost = 0;          // all counted so far
};

// The gap before a frame, in ms; the frames lost just before it.
long long countLostBefore(LossCounter &counter, double gapMs);
// The period the counter works with now (0 while warming up).
double lossPeriodMs(const LossCounter &counter);
