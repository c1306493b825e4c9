// The report's figures, computed from an accumulator in this one place:
// what rangeview-report writes and what the Python module and the fleet
// report give are these numbers, formatted here.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "report/pixel_stats.h"

struct ReportFigures {
  // Per pixel, row by row; NaN where there is no figure.
  std::vector<double> meanDistance, noise, fillRate, meanAmplitude;
  std::vector<uint16_t> meanDistance16;  // the exact mean rounded half up, 0 where no distance was measured
  // Over the pixels: the median and 90th percentile of the noise, the
  // share of measured pixels, the mean distance of every measurement and
  // the mean of the pixels' mean amplitudes.
  double medianNoise = NAN, p90Noise = NAN, fillRate_ = NAN, meanDistance_ = NAN, meanAmplitude_ = NAN;
  int64_t pixelsWithNoise = 0;
};

// An accumulator of no frame has no figure at all (NaN throughout).
ReportFigures computeFigures(const PixelStats &stats);

// A figure as summary.csv writes it: "%.6g", empty where there is none.
std::string csvFigure(double value);
// summary.csv: its header line and the line of figures.
// What a timed recording adds to the summary: when its first reported
// frame came (UTC), how long to its last, and the frames its link probably
// lost (negative: not recorded).
struct RecordingTimes {
  bool known = false;
  std::string startUtc;  // ISO 8601
  double durationSeconds = 0;
  long long framesProbablyLost = -1;
};
// The summary's two lines; a timed recording's figures as three more columns.
std::string summaryCsv(const PixelStats &stats, const ReportFigures &figures,
                       const RecordingTimes &times = RecordingTimes());
// histogram.csv: how often each raw distance was measured.
std::string histogramCsv(const PixelStats &stats);

// Acceptance limits for a test rig; NaN where not given.
struct Thresholds {
  double maxMedianNoise = NAN, maxP90Noise = NAN, minFill = NAN;
  bool any() const { return !std::isnan(maxMedianNoise) || !std::isnan(maxP90Noise) || !std::isnan(minFill); }
};
// The figures that miss their limits, as "median_noise 4.1 > 4, fill_rate
// 0.89 < 0.9" (a figure that cannot be had misses: "p90_noise none (at
// most 5)"); empty when every limit holds.
std::string missedThresholds(const Thresholds &limits, const ReportFigures &figures);
