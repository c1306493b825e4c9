// Frames a link lost, counted frame by frame from arrival times alone: what
// the sensor's period predicts over the run, less the frames that came.
//
// A gap under a quarter of the period is short: a frame that came with the
// one before it (a burst, or frames that waited in the network). A gap that
// is not short closes a cycle: the short gaps since the last one, and it.
// More than kLossLongestBurst short gaps in a row are a backlog (frames that
// queued while the receiver was held up): it counts neither way, and the
// period is not taken from it.
//
// A steady sensor (few short gaps among the last kLossWindow) sends a frame
// each period, each late by what the network and its own clock add. Its
// period is the long-run mean of cycles in whole periods: the gaps since the
// last frame whose time was a whole number of periods after the one before
// it (give or take a quarter), so that a frame late, the next one early,
// cancel out. The gaps of the window, against the gap two in five of them
// are under, tell the period at first, and again when it is off by more
// than a tenth (the sensor's rate changed): the mean of the gaps within half
// of that gap. Gaps at about twice that are frames dropped; gaps well under
// it, frames catching up on the sensor's schedule.
//
// Each cycle adds its length in periods less its frames to a balance, down
// to a credit of kLossCredit frames (frames early, after one that was late,
// give back frames counted lost before). Whole frames in the balance are
// lost, told with the frame after the cycle that showed them, and only if
// its own cycle leaves them: a frame late by some periods, the frames
// queued behind it coming at once, lost nothing.
//
// A sensor sending bursts (many short gaps): its period is the mean gap of
// the whole cycles seen, stalls and backlogs left out. Frames are counted
// lost only in a stall, a gap over twice the usual cycle (in frames, and at
// least kLossStallPeriods periods): the periods of the cycle it closes less
// the frames in that cycle, told once the cycles after it no longer bring
// more frames than periods (a sender that woke late sends what was due at
// once), less the frames they caught up. A cycle that is not a stall
// counts nothing.
//
// The first kLossWarmUp gaps seed the period; the frames lost in them are
// told with the frame that completes them. Frames that came together from
// the start (a backlog queued before the receiver first read) seed
// nothing.
//
// What timing cannot tell, so is not counted or counted as said:
// - every other frame missing looks like a sensor with twice the period
//   (nothing lost), and so does any stream with most frames missing; a
//   steady sensor that slows down counts lost frames until its period is
//   sought again;
// - a frame late by more than half a period, or a frame lost with the next
//   one early by as much, can look like a frame on time or lost (an early
//   frame after gives it back later);
// - frames lost within a burst pattern: a short burst, or a burst cut short
//   just before a pause, looks whole;
// - in a bursty stream, a pause shorter than the stall threshold is a slow
//   cycle, not a loss;
// - a backlog hides the frames the sensor may have dropped while the
//   receiver was held up;
// - more than kLossLongestBacklog short gaps in a row, spanning at least
//   kLossNewRateMs, are taken as a sensor that now runs faster: the counter
//   warms up again (until then they count neither way).
#pragma once

const int kLossWarmUp = 20;
const int kLossWindow = 101;           // gaps looked at for the sensor's pattern
const int kLossLongestBurst = 32;      // short gaps in a row, then a backlog
const int kLossLongestBacklog = 1024;  // short gaps in a row, then a new rate,
const double kLossNewRateMs = 5000;    // once they also span this long
const double kLossCredit = 16;         // frames counted that early frames may give back
const double kLossStallPeriods = 4;

struct LossCounter {
  float recentMs[kLossWindow] = {};  // the last gaps, a ring,
  float recentAsideMs[kLossWindow] = {};  // and the receiver's time set aside from each
  int recentCount = 0, oldest = 0;
  int sinceLook = 0;  // gaps kept since the window was last looked at
  bool warm = false;
  bool bursts = false;
  // A steady sensor: its cycles in whole periods, and the gaps since the
  // last frame on a whole period.
  double wholeMs = 0, wholePeriods = 0;
  double openMs = 0;
  double spanMs = 0, spanFrames = 0;  // the cycles since the balance was last brought up to date
  double balance = 0;  // periods seen before them less frames and frames counted: a credit when negative
  double shown = 0;    // the whole balance the cycle before left
  // A sensor sending bursts: whole cycles but stalls and backlogs.
  double cycleMs = 0, cycleGaps = 0;
  double lastMs = 0, lastFrames = 0;  // the cycle closed last,
  bool lastTaken = false;              // and whether it went into the period
  double gapsPerCycle = 1;  // in the window
  // A stall not yet told: the frames its cycle showed lost, and the time
  // and frames since it began (its cycle and those after it).
  double stallHeld = 0, stallMs = 0, stallFrames = 0;
  int stallCycles = 0;
  // The short gaps since the last one that was not.
  int shortGaps = 0;
  double shortMs = 0;
  long long lost = 0;  // all counted so far
};

// The gap before a frame, in ms; the frames lost just before it.
// `asideMs`: time the receiver spent on the frame before while this one
// waited whole on the link, left out of `gapMs`: a frame that waited came
// with the one before it. In a sensor's bursts, up to kLossStallPeriods
// periods of it are the receiver's own work, the sensor's clock running
// meanwhile, and count in the cycle's time (left out, a slow receiver
// would shorten the burst period and lengthen every stall); a longer wait
// (a full queue, a slow disk) is the reader's and counts nowhere.
long long countLostBefore(LossCounter &counter, double gapMs, double asideMs = 0);
// The period the counter works with now (0 while warming up).
double lossPeriodMs(const LossCounter &counter);
