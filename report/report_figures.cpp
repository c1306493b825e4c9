/*
 * Turns an accumulator into per-pixel maps and figures over all pixels, formats them for
 * summary.csv and histogram.csv, and checks them against acceptance limits. Pixels with no
 * measurement get NaN, and NaN carries through to empty CSV fields and to missed limits.
 */
#include "report/report_figures.h"

#include <algorithm>
#include <cstdio>

#include "report/report_times.h"

namespace {

// The sample variance n * sum(d^2) - sum(d)^2 over n (n - 1), its
// numerator exact in 128 bits.
double sampleVariance(int64_t n, uint64_t sum, uint64_t sumOfSquares) {
  // n times the sum of squares can pass 64 bits. It is never below the squared sum, so the
  // difference cannot wrap: distances {2,4} give 40 - 36 = 4, over 2, a variance of 2.
  const unsigned __int128 numerator = (unsigned __int128)n * sumOfSquares - (unsigned __int128)sum * sum;
  return (double)numerator / ((double)n * (double)(n - 1));
}

// The q-quantile with linear interpolation between the closest ranks, as
// numpy's percentile and median compute it by default: the median of an
// even count is the mean of the two middle values.
double quantile(std::vector<double> values, double q) {
  // No values, as when no pixel was measured twice, give NaN.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // Four values at q = 0.5 give rank 1.5: halfway between the second and third.
  const double rank = q * (double)(values.size() - 1);
  const size_t below = (size_t)std::floor(rank);
  // Clamped so that q = 1 does not read past the last value.
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (rank - (double)below);
}

}  // namespace

ReportFigures computeFigures(const PixelStats &stats) {
  ReportFigures f;
  f.meanDistance.assign(kPixels, NAN);
  f.noise.assign(kPixels, NAN);
  f.fillRate.assign(kPixels, NAN);
  f.meanAmplitude.assign(kPixels, NAN);
  f.meanDistance16.assign(kPixels, 0);
  std::vector<double> noises;
  int64_t measured = 0;
  uint64_t distanceSum = 0;
  uint64_t amplitudeTotal = 0;
  for (int i = 0; i < kPixels; i++) {
    const int64_t n = stats.count[i];
    if (n > 0) {
      f.meanDistance[i] = (double)stats.sum[i] / (double)n;
      // Integer half-up rounding, (2 sum + n) / 2n: sum 951 over n = 2 is 475.5 and gives 476.
      f.meanDistance16[i] = (uint16_t)((2 * stats.sum[i] + (uint64_t)n) / (2 * (uint64_t)n));
    }
    if (n > 1) {
      f.noise[i] = std::sqrt(sampleVariance(n, stats.sum[i], stats.sumOfSquares[i]));
      noises.push_back(f.noise[i]);
    }
    if (stats.frames > 0) {
      // Frames without a distance count against the fill rate, so it is over every frame.
      f.fillRate[i] = (double)n / (double)stats.frames;
      f.meanAmplitude[i] = (double)stats.amplitudeSum[i] / (double)stats.frames;
    }
    measured += n;
    amplitudeTotal += stats.amplitudeSum[i];
    distanceSum += stats.sum[i];
  }
  f.medianNoise = quantile(noises, 0.5);
  f.p90Noise = quantile(noises, 0.9);
  f.pixelsWithNoise = (int64_t)noises.size();
  if (stats.frames > 0) {
    f.fillRate_ = (double)measured / ((double)stats.frames * kPixels);
    // Every amplitude summed exactly, divided once.
    f.meanAmplitude_ = (double)amplitudeTotal / ((double)stats.frames * kPixels);
  }
  // Weighted by measurement, not by pixel: a pixel measured often counts more.
  if (measured > 0) f.meanDistance_ = (double)distanceSum / (double)measured;
  return f;
}

std::string csvFigure(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

std::string summaryCsv(const PixelStats &stats, const ReportFigures &f, const RecordingTimes &times) {
  char line[512];
  snprintf(line, sizeof(line), "%lld,%d,%lld,%s,%s,%s,%s,%s", (long long)stats.frames, kPixels,
           (long long)f.pixelsWithNoise, csvFigure(f.medianNoise).c_str(), csvFigure(f.p90Noise).c_str(),
           csvFigure(f.fillRate_).c_str(), csvFigure(f.meanDistance_).c_str(), csvFigure(f.meanAmplitude_).c_str());
  std::string header = "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude";
  std::string values = line;
  // The three time columns appear only for a timed recording.
  if (times.known) {
    const TimeFields fields = timeFields(times);
    header += ",start_utc,duration_s,frames_probably_lost";
    values += "," + fields.startUtc + "," + fields.durationS + "," + fields.framesProbablyLost;
  }
  return header + "\n" + values + "\n";
}

std::string histogramCsv(const PixelStats &stats) {
  std::string text = "distance,count\n";
  // Starts at 1: distance 0 is no measurement.
  for (size_t d = 1; d < stats.histogram.size(); d++)
    if (stats.histogram[d] > 0) text += std::to_string(d) + "," + std::to_string(stats.histogram[d]) + "\n";
  return text;
}

std::string missedThresholds(const Thresholds &limits, const ReportFigures &f) {
  struct Check {
    const char *name;
    double figure, limit;
    bool atMost;
  } checks[] = {{"median_noise", f.medianNoise, limits.maxMedianNoise, true},
                {"p90_noise", f.p90Noise, limits.maxP90Noise, true},
                {"fill_rate", f.fillRate_, limits.minFill, false}};
  std::string missed;
  for (const Check &c : checks) {
    // A limit not given is not checked.
    if (std::isnan(c.limit)) continue;
    // A NaN figure falls through to a miss; median noise 4.1 against at most 4 prints
    // "median_noise 4.1 > 4".
    if (!std::isnan(c.figure) && (c.atMost ? c.figure <= c.limit : c.figure >= c.limit)) continue;
    char text[160];
    if (std::isnan(c.figure))
      snprintf(text, sizeof(text), "%s none (%s %g)", c.name, c.atMost ? "at most" : "at least", c.limit);
    else
      snprintf(text, sizeof(text), "%s %s %s %g", c.name, csvFigure(c.figure).c_str(), c.atMost ? ">" : "<", c.limit);
    missed += (missed.empty() ? "" : ", ") + std::string(text);
  }
  return missed;
}
