#include "device/arrival_figures.h"

#include <algorithm>
#include <cmath>

void noteArrival(ArrivalFigures &figures, long long atUs, bool wasQueued) {
  if (figures.frames == 0) {
    figures.firstAtUs = atUs;
  } else {
    figures.gapsMs.push_back((float)((atUs - figures.lastAtUs) / 1000.0));
    figures.queued.push_back(wasQueued);
  }
  figures.lastAtUs = atUs;
  figures.frames++;
}

long long framesProbablyLost(const ArrivalFigures &figures, double medianGapMs) {
  double periodMs = medianGapMs;
  if (periodMs <= 0) return 0;
  const double spanMs = (figures.lastAtUs - figures.firstAtUs) / 1000.0;
  long long periods = 0;
  for (int pass = 0; pass < 2; pass++) {
    periods = 0;
    double runMs = 0;  // since the last arrival seen
    for (size_t i = 0; i < figures.gapsMs.size(); i++) {
      runMs += figures.gapsMs[i];
      if (!figures.queued[i]) periods += std::llround(runMs / periodMs), runMs = 0;  // an arrival seen
    }
    if (periods > 0) periodMs = spanMs / (double)periods;
  }
  return std::max(0LL, periods - (long long)figures.gapsMs.size());
}

double medianMeasuredGapMs(const ArrivalFigures &figures) {
  std::vector<float> measured;
  for (size_t i = 0; i < figures.gapsMs.size(); i++)
    if (!figures.queued[i] && (i == 0 || !figures.queued[i - 1])) measured.push_back(figures.gapsMs[i]);
  std::sort(measured.begin(), measured.end());
  const size_t n = measured.size();
  return n == 0 ? 0 : n % 2 ? measured[n / 2] : (measured[n / 2 - 1] + measured[n / 2]) / 2.0;
}

double longestGapMs(const ArrivalFigures &figures) {
  return figures.gapsMs.empty() ? 0 : *std::max_element(figures.gapsMs.begin(), figures.gapsMs.end());
}

double meanRate(const ArrivalFigures &figures) {
  const double span = (figures.lastAtUs - figures.firstAtUs) / 1e6;
  return span > 0 ? (figures.frames - 1) / span : 0.0;
}
