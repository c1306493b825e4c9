// Frame arrivals on one link, timed in microseconds as each frame's last
// bytes are taken from it, and what they tell: the rate, the gaps, the
// frames the link probably lost. A frame that was already whole on the
// link when the one before it was done (its reader was busy) arrived at a
// time nobody saw: its gap is not a measurement.
#pragma once

#include <vector>

struct ArrivalFigures {
  long frames = 0;
  long long firstAtUs = 0, lastAtUs = 0;
  std::vector<float> gapsMs;
  std::vector<bool> queued;  // per gap: its frame was waiting already
};

void noteArrival(ArrivalFigures &figures, long long atUs, bool wasQueued);
// The median of the gaps that were measured: both ends seen as they came.
double medianMeasuredGapMs(const ArrivalFigures &figures);
double longestGapMs(const ArrivalFigures &figures);
// Frames the link probably lost. The time between two seen arrivals is
// counted in whole frame periods, the period taken first as the median of
// the measured gaps, then as the time from the first frame to the last
// over the periods counted. A lost frame leaves a gap of two periods; a
// frame that came late, or frames that queued up while the reader was
// busy, are counted with the frames they arrived with, and add up to as
// many periods as frames. The lost frames are the periods counted less the
// gaps.
long long framesProbablyLost(const ArrivalFigures &figures, double medianGapMs);
// Frames since the start, over the time from the first frame to the last.
double meanRate(const ArrivalFigures &figures);
