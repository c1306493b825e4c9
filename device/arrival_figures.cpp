/*
 * Accumulates arrival timing for one link. noteArrival records each gap and whether its frame was
 * already queued. It feeds the loss counter with the gap minus the time spent waiting for queue
 * room. The median uses only gaps whose two ends were both seen live; the longest gap and the mean
 * rate use every gap.
 */
#include "device/arrival_figures.h"

#include <algorithm>
#include <cmath>

long long noteArrival(ArrivalFigures &figures, long long atUs, bool wasQueued, long long waitedUs) {
  long long lostBefore = 0;
  // The first frame has no gap; it only sets the start time.
  if (figures.frames == 0) {
    figures.firstAtUs = atUs;
  } else {
    const long long gapUs = atUs - figures.lastAtUs;
    figures.gapsMs.push_back((float)(gapUs / 1000.0));
    figures.queued.push_back(wasQueued);
    // Waiting time is taken off the judged gap, clamped at 0. A 150 ms gap with 40 ms waited is
    // judged as 110 ms, and the other 40 ms is passed separately.
    const long long judgedUs = std::max(0LL, gapUs - waitedUs);
    lostBefore = countLostBefore(figures.losses, (double)judgedUs / 1000.0, (double)(gapUs - judgedUs) / 1000.0);
  }
  figures.lastAtUs = atUs;
  figures.frames++;
  return lostBefore;
}

double medianMeasuredGapMs(const ArrivalFigures &figures) {
  std::vector<float> measured;
  for (size_t i = 0; i < figures.gapsMs.size(); i++)
    if (!figures.queued[i] && (i == 0 || !figures.queued[i - 1])) measured.push_back(figures.gapsMs[i]);
  std::sort(measured.begin(), measured.end());
  const size_t n = measured.size();
  // An even count averages the middle two values, so gaps 10, 12, 14 and 20 give 13.
  return n == 0 ? 0 : n % 2 ? measured[n / 2] : (measured[n / 2 - 1] + measured[n / 2]) / 2.0;
}

double longestGapMs(const ArrivalFigures &figures) {
  return figures.gapsMs.empty() ? 0 : *std::max_element(figures.gapsMs.begin(), figures.gapsMs.end());
}

double meanRate(const ArrivalFigures &figures) {
  const double span = (figures.lastAtUs - figures.firstAtUs) / 1e6;
  // The rate counts intervals, not frames: 11 frames over 1 s give 10 per second. A single frame
  // or a zero span gives 0.
  return span > 0 ? (figures.frames - 1) / span : 0.0;
}
