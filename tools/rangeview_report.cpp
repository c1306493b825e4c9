// rangeview-report: the sensor's quality from a recording, per pixel over
// all frames, on the raw distances as the sensor measured them (a 0 is no
// measurement and is left out of mean and noise): mean distance, temporal
// standard deviation (noise), fill rate and mean amplitude, as 16-bit
// images with a stated scale, false-colour pictures with a colour bar,
// summary.csv, histogram.csv and one self-contained report.html.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "device/platform_console.h"
#include "device/platform_files.h"
#include "tools/command_line.h"
#include "record/record_reader.h"
#include "tools/stop_signals.h"
#include "tools/whole_file.h"

namespace {

struct ReportOptions {
  const char *input = nullptr;
  std::string outDir;
  long first = 1, last = 0;
  // Acceptance thresholds for a test rig; NAN where not given.
  double maxMedianNoise = NAN, maxP90Noise = NAN, minFill = NAN;
};

void usage() {
  printf(
      "Usage: rangeview-report RECORD --out DIR [--first N] [--last M]\n"
      "Per pixel over the frames of a recording, on the raw distances (0 is no measurement):\n"
      "  mean_distance.png      mean distance, 16-bit, in the sensor's unit, rounded half up; 0 where\n"
      "                         no distance was measured\n"
      "  noise_x100.png         temporal standard deviation, 16-bit, in hundredths of the unit; 0 is a pixel\n"
      "                         that never changed, 65535 no figure (fewer than two distances), and noise\n"
      "                         above 655.34 is clipped to 65534 (the report says how many pixels)\n"
      "  fill_rate_x10000.png   share of frames with a distance, 16-bit, in ten-thousandths\n"
      "  mean_amplitude.png     mean amplitude, 16-bit\n"
      "  *_colour.png           the same in false colour with a colour bar\n"
      "  summary.csv            frames, median_noise, p90_noise, fill_rate, mean_distance, ...; the median\n"
      "                         and 90th percentile over the pixels interpolate linearly between the closest\n"
      "                         ranks (numpy's default); a figure that cannot be had is left empty\n"
      "  histogram.csv          how often each raw distance was measured\n"
      "  report.html            all of it in one self-contained page\n"
      "  --first N, --last M    frames N to M only (numbered from 1)\n"
      "  --max-median-noise X, --max-p90-noise X, --min-fill F\n"
      "                         acceptance: after the summary, PASS, or FAIL with the figures that miss\n"
      "                         (a figure that cannot be had misses), and status 1 on FAIL\n"
      "  -h, --help             this text\n"
      "  --version              the version\n"
      "Status 0 when the report is written (and passes the thresholds given), 1 when the recording is\n"
      "damaged or fails a threshold or a file cannot be written, 2 on a wrong command line.\n");
}

ReportOptions parse(int argc, char **argv) {
  ReportOptions options;
  CommandLine line = {"rangeview-report", argc, argv};
  while (const char *argument = nextArgument(line)) {
    const std::string arg = line.operandsOnly ? "" : argument;  // past "--" a file, whatever its name
    if (arg.empty()) takeRecordFile(line, argument, &options.input);
    else if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--out") options.outDir = optionValue(line, "--out");
    else if (arg == "--first") options.first = wholeNumber(line, "--first", optionValue(line, "--first"), 1, 999999999);
    else if (arg == "--last") options.last = wholeNumber(line, "--last", optionValue(line, "--last"), 1, 999999999);
    else if (arg == "--max-median-noise")
      options.maxMedianNoise = positiveNumber(line, "--max-median-noise", optionValue(line, "--max-median-noise"));
    else if (arg == "--max-p90-noise")
      options.maxP90Noise = positiveNumber(line, "--max-p90-noise", optionValue(line, "--max-p90-noise"));
    else if (arg == "--min-fill") options.minFill = shareOf(line, "--min-fill", optionValue(line, "--min-fill"));
    else takeRecordFile(line, argument, &options.input);
  }
  checkRecordArguments(line, options.input, !options.outDir.empty(), options.first, options.last);
  return options;
}

const int kPixels = kRecordWidth * kRecordHeight;

// Per-pixel sums in integers, so every figure comes from exact totals: a
// mean of 475.5 is 475.5, not 475.49999999999994.
struct PixelStats {
  long count[kPixels] = {};
  unsigned long long sum[kPixels] = {};
  unsigned long long sumOfSquares[kPixels] = {};
  unsigned long long amplitudeSum[kPixels] = {};
  std::vector<long long> histogram = std::vector<long long>(65536, 0);
  long frames = 0;
};

void addFrame(PixelStats &stats, const RecordFrame &frame) {
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const int i = r * kRecordWidth + c;
      stats.amplitudeSum[i] += frame.amplitude[r][c];
      const unsigned long long d = frame.raw[r][c];
      if (d == 0) continue;
      stats.histogram[d]++;
      stats.count[i]++;
      stats.sum[i] += d;
      stats.sumOfSquares[i] += d * d;
    }
  stats.frames++;
}

// The sample variance n * sum(d^2) - sum(d)^2 over n (n - 1), its
// numerator exact in 128 bits.
double sampleVariance(long n, unsigned long long sum, unsigned long long sumOfSquares) {
  const unsigned __int128 numerator = (unsigned __int128)n * sumOfSquares - (unsigned __int128)sum * sum;
  return (double)numerator / ((double)n * (double)(n - 1));
}

struct Figures {
  cv::Mat meanDistance, noise, fillRate, meanAmplitude;  // CV_64F, NaN where unknown
  cv::Mat meanDistance16;  // the exact mean rounded half up, 0 where no distance was measured
  double medianNoise = NAN, p90Noise = NAN, fillRate_ = 0, meanDistance_ = NAN, meanAmplitude_ = 0;
  long pixelsWithNoise = 0;
};

// The q-quantile with linear interpolation between the closest ranks, as
// numpy's percentile and median compute it by default: the median of an
// even count is the mean of the two middle values.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const double rank = q * (double)(values.size() - 1);
  const size_t below = (size_t)std::floor(rank);
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (rank - (double)below);
}

Figures computeFigures(const PixelStats &stats) {
  Figures f;
  f.meanDistance.create(kRecordHeight, kRecordWidth, CV_64F);
  f.meanDistance16.create(kRecordHeight, kRecordWidth, CV_16UC1);
  f.noise.create(kRecordHeight, kRecordWidth, CV_64F);
  f.fillRate.create(kRecordHeight, kRecordWidth, CV_64F);
  f.meanAmplitude.create(kRecordHeight, kRecordWidth, CV_64F);
  std::vector<double> noises;
  long long measured = 0;
  unsigned long long distanceSum = 0;
  for (int i = 0; i < kPixels; i++) {
    const int r = i / kRecordWidth, c = i % kRecordWidth;
    const long n = stats.count[i];
    f.meanDistance.at<double>(r, c) = n > 0 ? (double)stats.sum[i] / (double)n : NAN;
    f.meanDistance16.at<uint16_t>(r, c) = n > 0 ? (uint16_t)((2 * stats.sum[i] + (unsigned long long)n) / (2ull * (unsigned long long)n)) : 0;
    f.noise.at<double>(r, c) = n > 1 ? std::sqrt(sampleVariance(n, stats.sum[i], stats.sumOfSquares[i])) : NAN;
    f.fillRate.at<double>(r, c) = (double)n / stats.frames;
    f.meanAmplitude.at<double>(r, c) = (double)stats.amplitudeSum[i] / stats.frames;
    if (n > 1) noises.push_back(f.noise.at<double>(r, c));
    measured += n;
    distanceSum += stats.sum[i];
  }
  f.medianNoise = quantile(noises, 0.5);
  f.p90Noise = quantile(noises, 0.9);
  f.pixelsWithNoise = (long)noises.size();
  f.fillRate_ = (double)measured / ((double)stats.frames * kPixels);
  f.meanDistance_ = measured > 0 ? (double)distanceSum / (double)measured : NAN;
  f.meanAmplitude_ = cv::mean(f.meanAmplitude)[0];
  return f;
}

// ---- files ----

bool writeBytes(const std::string &path, const std::string &bytes, std::string &reason) {
  return writeWholeFile(path, bytes.data(), bytes.size(), true, reason);
}

std::string encodePng(const cv::Mat &image) {
  std::vector<uchar> bytes;
  cv::imencode(".png", image, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// value * scale, rounded half up, in 16 bits: unknown pixels `unknown`,
// values past `top` clipped to it and counted in `clipped`.
cv::Mat scaled16(const cv::Mat &values, double scale, uint16_t unknown, uint16_t top, long *clipped) {
  cv::Mat out(values.size(), CV_16UC1);
  *clipped = 0;
  for (int r = 0; r < values.rows; r++)
    for (int c = 0; c < values.cols; c++) {
      const double v = values.at<double>(r, c);
      const double scaled = std::floor(v * scale + 0.5);
      if (std::isnan(v)) out.at<uint16_t>(r, c) = unknown;
      else if (scaled > top) out.at<uint16_t>(r, c) = top, ++*clipped;
      else out.at<uint16_t>(r, c) = (uint16_t)std::max(0.0, scaled);
    }
  return out;
}

// The picture three times enlarged, unknown pixels black, and below it a
// colour bar from `low` to `high` labelled with the unit.
cv::Mat falseColour(const cv::Mat &values, double low, double high, const std::string &unit) {
  const int scale = 3, barHeight = 16, labelHeight = 30;
  cv::Mat grey(values.size(), CV_8UC1);
  cv::Mat known(values.size(), CV_8UC1);
  for (int r = 0; r < values.rows; r++)
    for (int c = 0; c < values.cols; c++) {
      const double v = values.at<double>(r, c);
      const double t = high > low ? (v - low) / (high - low) : 0.5;
      grey.at<uint8_t>(r, c) = std::isnan(v) ? 0 : (uint8_t)std::round(255 * std::min(1.0, std::max(0.0, t)));
      known.at<uint8_t>(r, c) = std::isnan(v) ? 0 : 255;
    }
  cv::Mat coloured;
  cv::applyColorMap(grey, coloured, cv::COLORMAP_JET);
  coloured.setTo(cv::Scalar(0, 0, 0), known == 0);
  cv::Mat picture;
  cv::resize(coloured, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
  cv::Mat canvas(picture.rows + 8 + barHeight + labelHeight, picture.cols, CV_8UC3, cv::Scalar(255, 255, 255));
  picture.copyTo(canvas(cv::Rect(0, 0, picture.cols, picture.rows)));
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; i++) ramp.at<uint8_t>(0, i) = (uint8_t)i;
  cv::Mat rampColoured, bar;
  cv::applyColorMap(ramp, rampColoured, cv::COLORMAP_JET);
  cv::resize(rampColoured, bar, cv::Size(picture.cols, barHeight), 0, 0, cv::INTER_LINEAR);
  bar.copyTo(canvas(cv::Rect(0, picture.rows + 8, picture.cols, barHeight)));
  char text[64];
  const int baseline = picture.rows + 8 + barHeight + 22;
  snprintf(text, sizeof(text), "%.4g", low);
  cv::putText(canvas, text, cv::Point(2, baseline), cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  snprintf(text, sizeof(text), "%.4g", high);
  int size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.55, 1, nullptr).width;
  cv::putText(canvas, text, cv::Point(canvas.cols - size - 2, baseline), cv::FONT_HERSHEY_SIMPLEX, 0.55,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  size = cv::getTextSize(unit, cv::FONT_HERSHEY_SIMPLEX, 0.55, 1, nullptr).width;
  cv::putText(canvas, unit, cv::Point((canvas.cols - size) / 2, baseline), cv::FONT_HERSHEY_SIMPLEX, 0.55,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  return canvas;
}

void knownRange(const cv::Mat &values, double *low, double *high) {
  *low = INFINITY;
  *high = -INFINITY;
  for (int r = 0; r < values.rows; r++)
    for (int c = 0; c < values.cols; c++) {
      const double v = values.at<double>(r, c);
      if (std::isnan(v)) continue;
      *low = std::min(*low, v);
      *high = std::max(*high, v);
    }
  if (*low > *high) *low = *high = 0;
}

std::string base64(const std::string &bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += table[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += '=';
  }
  return out;
}

std::string histogramSvg(const std::vector<long long> &histogram) {
  int low = 65535, high = 0;
  for (int d = 1; d < 65536; d++)
    if (histogram[d] > 0) low = std::min(low, d), high = std::max(high, d);
  if (low > high) return "<p>No distance was measured.</p>";
  const int bins = 120, width = 960, height = 200;
  std::vector<long long> counts(bins, 0);
  for (int d = low; d <= high; d++) counts[(size_t)((long long)(d - low) * bins / (high - low + 1))] += histogram[d];
  const long long top = *std::max_element(counts.begin(), counts.end());
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                    std::to_string(height + 24) + "'>";
  for (int b = 0; b < bins; b++) {
    const int h = (int)(height * (double)counts[b] / (double)top);
    svg += "<rect x='" + std::to_string(b * width / bins) + "' y='" + std::to_string(height - h) + "' width='" +
           std::to_string(width / bins - 1) + "' height='" + std::to_string(h) + "' fill='#4a78c2'/>";
  }
  svg += "<text x='0' y='" + std::to_string(height + 18) + "' font-size='13'>" + std::to_string(low) + "</text>";
  svg += "<text x='" + std::to_string(width) + "' y='" + std::to_string(height + 18) +
         "' font-size='13' text-anchor='end'>" + std::to_string(high) + " (sensor unit)</text></svg>";
  return svg;
}

std::string htmlEscape(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else if (ch == '&') out += "&amp;";
    else out += ch;
  }
  return out;
}

int fail(const std::string &what, const std::string &reason) {
  fprintf(stderr, "rangeview-report: %s: %s\n", printable(what).c_str(), reason.c_str());
  return 1;
}

// A figure in summary.csv: empty where there is none.
std::string csvFigure(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The thresholds given, checked: "PASS", or "FAIL:" and each figure that
// misses with its limit, on stdout. True when every one holds (or none was given).
bool acceptance(const ReportOptions &options, const Figures &f) {
  struct Check {
    const char *name;
    double figure, limit;
    bool atMost;
  } checks[] = {{"median_noise", f.medianNoise, options.maxMedianNoise, true},
                {"p90_noise", f.p90Noise, options.maxP90Noise, true},
                {"fill_rate", f.fillRate_, options.minFill, false}};
  std::string missed;
  bool any = false;
  for (const Check &c : checks) {
    if (std::isnan(c.limit)) continue;
    any = true;
    const bool holds = !std::isnan(c.figure) && (c.atMost ? c.figure <= c.limit : c.figure >= c.limit);
    if (holds) continue;
    char text[160];
    if (std::isnan(c.figure))
      snprintf(text, sizeof(text), " %s none (%s %g)", c.name, c.atMost ? "at most" : "at least", c.limit);
    else
      snprintf(text, sizeof(text), " %s %s %s %g", c.name, csvFigure(c.figure).c_str(), c.atMost ? ">" : "<", c.limit);
    missed += (missed.empty() ? "" : ",") + std::string(text);
  }
  if (any) printf("%s\n", missed.empty() ? "PASS" : ("FAIL:" + missed).c_str());
  return missed.empty();
}

std::string shownFigure(double value, const char *format, const std::string &none) {
  if (std::isnan(value)) return none;
  char text[32];
  snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  const ReportOptions options = parse(argc, argv);
  stopAtSignals();
  FILE *input = openFile(options.input, "rb");
  if (input == nullptr) return fail(std::string("cannot read ") + options.input, std::strerror(errno));
  static PixelStats stats;
  static RecordFrame frame;
  RecordReader reader = openRecordFile(input);
  long number = 0;
  while (!stopSignal && readRecordFrame(reader, frame)) {
    number++;
    if (number < options.first) continue;
    if (options.last != 0 && number > options.last) break;
    addFrame(stats, frame);
  }
  fclose(input);
  if (stopSignal) {
    fprintf(stderr, "rangeview-report: interrupted after %ld frame%s; no report written\n", stats.frames,
            stats.frames == 1 ? "" : "s");
    return stopStatus();
  }
  if (!reader.readError.empty()) return fail(std::string("cannot read ") + options.input, reader.readError);
  if (!reader.error.empty()) {
    const std::string place = std::string(options.input) + ":" + std::to_string(reader.errorLine);
    if (stats.frames == 0) return fail(place, reader.error + "; no whole frame before it to report");
    fprintf(stderr, "rangeview-report: %s: %s; the report covers the %ld whole frame%s before it\n",
            printable(place).c_str(), reader.error.c_str(), stats.frames, stats.frames == 1 ? "" : "s");
  }
  if (number == 0) return fail(std::string("no frames in ") + options.input, "the file holds no frame block");
  if (stats.frames == 0) return fail("no frames reported", "the file has " + std::to_string(number) + " frames");
  if (stats.frames == 1)
    fprintf(stderr, "rangeview-report: noise needs at least two frames; %s gives one, so no noise figure\n",
            printable(options.input).c_str());

  std::string folderReason;
  OutputFolder outDir = makeOutputFolder(options.outDir, folderReason);
  if (!folderReason.empty()) return fail("cannot create " + options.outDir, folderReason);
  const Figures f = computeFigures(stats);
  const auto path = [&](const char *name) { return (std::filesystem::u8path(options.outDir) / name).u8string(); };

  // In noise_x100.png 65535 is no figure (fewer than two measurements) and
  // 0 a pixel that never changed; larger noise is clipped to 65534.
  const uint16_t kNoFigure = 65535;
  struct Picture {
    const char *title, *file, *colourFile, *unit;
    const cv::Mat *values;
    double scale;
    uint16_t unknown, top;
    const char *unknownMeaning;
  } pictures[] = {
      {"Mean distance", "mean_distance.png", "mean_distance_colour.png", "sensor unit", &f.meanDistance, 1, 0, 65535,
       "0 where no distance was measured"},
      {"Noise (temporal standard deviation)", "noise_x100.png", "noise_colour.png", "sensor unit", &f.noise, 100,
       kNoFigure, kNoFigure - 1, "65535 where fewer than two distances were measured (no figure)"},
      {"Fill rate", "fill_rate_x10000.png", "fill_rate_colour.png", "share of frames", &f.fillRate, 10000, 0, 10000,
       nullptr},
      {"Mean amplitude", "mean_amplitude.png", "mean_amplitude_colour.png", "amplitude", &f.meanAmplitude, 1, 0,
       65535, nullptr},
  };
  std::string reason, sections;
  for (const Picture &p : pictures) {
    long clipped = 0;
    const cv::Mat values16 =
        p.values == &f.meanDistance ? f.meanDistance16 : scaled16(*p.values, p.scale, p.unknown, p.top, &clipped);
    if (!writeBytes(path(p.file), encodePng(values16), reason))
      return fail(std::string("cannot write ") + path(p.file), reason);
    double low, high;
    knownRange(*p.values, &low, &high);
    if (p.values == &f.fillRate) low = 0, high = 1;
    const std::string png = encodePng(falseColour(*p.values, low, high, p.unit));
    if (!writeBytes(path(p.colourFile), png, reason)) return fail(std::string("cannot write ") + path(p.colourFile), reason);
    char caption[400];
    int length = snprintf(caption, sizeof(caption), "%s; 16-bit values in %s are the figure times %g, rounded",
                          p.unit, p.file, p.scale);
    if (p.unknownMeaning) length += snprintf(caption + length, sizeof(caption) - length, "; %s", p.unknownMeaning);
    if (clipped > 0)
      length += snprintf(caption + length, sizeof(caption) - length, "; %ld pixel%s above %g clipped to %u", clipped,
                         clipped == 1 ? "" : "s", p.top / p.scale, (unsigned)p.top);
    snprintf(caption + length, sizeof(caption) - length, ".");
    sections += std::string("<h2>") + p.title + "</h2><img alt='" + p.title + "' src='data:image/png;base64," +
                base64(png) + "'><p>" + caption + "</p>\n";
  }

  char line[512];
  snprintf(line, sizeof(line), "%ld,%d,%ld,%s,%s,%s,%s,%s\n", stats.frames, kPixels, f.pixelsWithNoise,
           csvFigure(f.medianNoise).c_str(), csvFigure(f.p90Noise).c_str(), csvFigure(f.fillRate_).c_str(),
           csvFigure(f.meanDistance_).c_str(), csvFigure(f.meanAmplitude_).c_str());
  const std::string summary =
      std::string("frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude\n") +
      line;
  if (!writeBytes(path("summary.csv"), summary, reason)) return fail("cannot write " + path("summary.csv"), reason);
  std::string histogram = "distance,count\n";
  for (int d = 1; d < 65536; d++)
    if (stats.histogram[d] > 0) histogram += std::to_string(d) + "," + std::to_string(stats.histogram[d]) + "\n";
  if (!writeBytes(path("histogram.csv"), histogram, reason)) return fail("cannot write " + path("histogram.csv"), reason);

  const std::string noNoise = stats.frames < 2 ? "needs two frames" : "no pixel measured twice";
  snprintf(line, sizeof(line),
           "<table><tr><th>frames</th><td>%ld</td></tr><tr><th>median noise</th><td>%s</td></tr>"
           "<tr><th>90th percentile of noise</th><td>%s</td></tr><tr><th>fill rate</th><td>%.2f%%</td></tr>"
           "<tr><th>mean distance</th><td>%s</td></tr><tr><th>mean amplitude</th><td>%.1f</td></tr></table>",
           stats.frames, shownFigure(f.medianNoise, "%.3f", noNoise).c_str(),
           shownFigure(f.p90Noise, "%.3f", noNoise).c_str(), 100 * f.fillRate_,
           shownFigure(f.meanDistance_, "%.1f", "no distance measured").c_str(), f.meanAmplitude_);
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Sensor quality report</title><style>"
      "body{font-family:sans-serif;margin:24px;max-width:1000px}th{text-align:left;padding-right:16px}"
      "img{image-rendering:pixelated;display:block}h2{margin-top:28px;font-size:18px}</style></head><body>"
      "<h1>Sensor quality report</h1><p>" + htmlEscape(options.input) +
      ", raw distances as the sensor measured them; a 0 is no measurement and is left out of mean and noise."
      " Noise is each pixel's temporal standard deviation; its median and 90th percentile over the pixels"
      " interpolate linearly between the closest ranks (numpy's default). Distances in the sensor's unit.</p>" +
      line + sections + "<h2>Distance histogram</h2>" + histogramSvg(stats.histogram) + "</body></html>\n";
  if (!writeBytes(path("report.html"), html, reason)) return fail("cannot write " + path("report.html"), reason);
  printf("%s", summary.c_str());
  const bool passed = acceptance(options, f);
  return reader.error.empty() && passed ? 0 : 1;
}
