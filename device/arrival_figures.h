// Frame arrivals on one link, timed in microseconds as each frame's last
// bytes are taken from it, and what they tell: the rate, the gaps, the
// frames the link probably lost. A frame that was already whole on the
// link when the one before it was done (its reader was busy) arrived at a
// time nobody saw: its gap is not a measurement. The frames lost are
// counted frame by frame by the one loss rule (device/loss_counter.h),
// whoever reads the link: the viewer, the recorder, the Python module.
#pragma once

#include <vector>

#include "device/loss_counter.h"

struct ArrivalFigures {
  long frames = 0;
  long long firstAtUs = 0, lastAtUs = 0;
  std::vector<float> gapsMs;
  std::vector<bool> queued;  // per gap: its frame was waiting already
  LossCounter losses;
};

// A frame's arrival; the frames the link probably lost just before it.
// `waitedUs`: time since the last arrival that the link's reader spent
// waiting for room for the last frame (a full queue), which is not the
// sensor's silence and is left out of the gap the loss rule judges.
long long noteArrival(ArrivalFigures &figures, long long atUs, bool wasQueued, long long waitedUs = 0);
// The median of the gaps that were measured: both ends seen as they came.
double medianMeasuredGapMs(const ArrivalFigures &figures);
double longestGapMs(const ArrivalFigures &figures);
// Frames the link probably lost over the run: the sum of what noteArrival
// said frame by frame.
inline long long framesProbablyLost(const ArrivalFigures &figures) { return figures.losses.lost; }
// Frames since the start, over the time from the first frame to the last.
double meanRate(const ArrivalFigures &figures);
