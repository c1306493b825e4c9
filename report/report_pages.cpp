/*
 * Writes a report's files into one folder. For each of four per-pixel maps it writes a 16-bit PNG
 * of scaled figures and a false-colour PNG, then summary.csv, histogram.csv and report.html. The
 * HTML embeds each colour PNG as a base64 data URI, along with a figure table and an SVG
 * histogram. Writes run in that order, and the first failure stops the rest, naming its file in
 * failedPath with the reason and code left by writeWholeFile.
 */
#include "report/report_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "output/whole_file.h"

namespace {

bool writeBytes(const std::string &path, const std::string &bytes, std::string &reason, int *code) {
  return writeWholeFile(path, bytes.data(), bytes.size(), true, reason, false, code);
}

std::string encodePng(const cv::Mat &image) {
  std::vector<uchar> bytes;
  cv::imencode(".png", image, bytes);
  // The encoded PNG bytes as a string, ready to write or to embed.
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
      // Rounded half up, so 2.5 becomes 3; the NaN test below comes before any use of it.
      const double scaled = std::floor(v * scale + 0.5);
      // Values below zero are clipped to 0 and those past top to top: noise 700 at scale 100 is
      // 70000 and is written as 65534.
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
  // grey holds each value's place in the range as 0 to 255, and known marks which pixels had a
  // value.
  cv::Mat grey(values.size(), CV_8UC1);
  cv::Mat known(values.size(), CV_8UC1);
  for (int r = 0; r < values.rows; r++)
    for (int c = 0; c < values.cols; c++) {
      const double v = values.at<double>(r, c);
      // A flat range, with low equal to high, puts every known pixel at the middle colour.
      const double t = high > low ? (v - low) / (high - low) : 0.5;
      grey.at<uint8_t>(r, c) = std::isnan(v) ? 0 : (uint8_t)std::round(255 * std::min(1.0, std::max(0.0, t)));
      known.at<uint8_t>(r, c) = std::isnan(v) ? 0 : 255;
    }
  cv::Mat coloured;
  cv::applyColorMap(grey, coloured, cv::COLORMAP_JET);
  // The colour map gives grey 0 a colour too, so unknown pixels are blacked out after it.
  coloured.setTo(cv::Scalar(0, 0, 0), known == 0);
  cv::Mat picture;
  // Nearest-neighbour scaling keeps each pixel a sharp 3 by 3 block.
  cv::resize(coloured, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
  // A white canvas: the picture, an 8-pixel gap, the 16-pixel colour bar and a 30-pixel strip for
  // labels.
  cv::Mat canvas(picture.rows + 8 + barHeight + labelHeight, picture.cols, CV_8UC3, cv::Scalar(255, 255, 255));
  picture.copyTo(canvas(cv::Rect(0, 0, picture.cols, picture.rows)));
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; i++) ramp.at<uint8_t>(0, i) = (uint8_t)i;
  cv::Mat rampColoured, bar;
  cv::applyColorMap(ramp, rampColoured, cv::COLORMAP_JET);
  // All 256 colours of the map, stretched to the picture's width.
  cv::resize(rampColoured, bar, cv::Size(picture.cols, barHeight), 0, 0, cv::INTER_LINEAR);
  bar.copyTo(canvas(cv::Rect(0, picture.rows + 8, picture.cols, barHeight)));
  char text[64];
  // The label baseline sits 22 pixels into the label strip.
  const int baseline = picture.rows + 8 + barHeight + 22;
  snprintf(text, sizeof(text), "%.4g", low);
  cv::putText(canvas, text, cv::Point(2, baseline), cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  snprintf(text, sizeof(text), "%.4g", high);
  // The high label is right-aligned by its measured width, the unit is centred, and the low label
  // sits at the left.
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
  // With no known value, low stays infinite above high, and both fall back to 0.
  if (*low > *high) *low = *high = 0;
}

std::string base64(const std::string &bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each three bytes become four characters of six bits each.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += table[v & 63];
  }
  // One byte left gives two characters and "=="; two bytes give three characters and "="; so five
  // bytes end in one "=".
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += '=';
  }
  return out;
}

std::string histogramSvg(const std::vector<int64_t> &histogram) {
  int low = 65535, high = 0;
  // Only distances 1 to 65535 count; low and high bound the ones measured.
  for (int d = 1; d < 65536; d++)
    if (histogram[d] > 0) low = std::min(low, d), high = std::max(high, d);
  if (low > high) return "<p>No distance was measured.</p>";
  const int bins = 120, width = 960, height = 200;
  std::vector<int64_t> counts(bins, 0);
  // The measured range is split into 120 bins: low 100 and high 339 span 240, so 339 falls in bin
  // 239 * 120 / 240 = 119.
  for (int d = low; d <= high; d++) counts[(size_t)((int64_t)(d - low) * bins / (high - low + 1))] += histogram[d];
  // Bin 0 holds at least the count at low, so top is positive and the division below is defined.
  const int64_t top = *std::max_element(counts.begin(), counts.end());
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                    std::to_string(height + 24) + "'>";
  for (int b = 0; b < bins; b++) {
    const int h = (int)(height * (double)counts[b] / (double)top);
    // Bars stand 960 / 120 = 8 pixels apart and 7 wide, leaving a 1-pixel gap.
    svg += "<rect x='" + std::to_string(b * width / bins) + "' y='" + std::to_string(height - h) + "' width='" +
           std::to_string(width / bins - 1) + "' height='" + std::to_string(h) + "' fill='#4a78c2'/>";
  }
  svg += "<text x='0' y='" + std::to_string(height + 18) + "' font-size='13'>" + std::to_string(low) + "</text>";
  svg += "<text x='" + std::to_string(width) + "' y='" + std::to_string(height + 18) +
         "' font-size='13' text-anchor='end'>" + std::to_string(high) + " (sensor unit)</text></svg>";
  return svg;
}

std::string htmlEscape(const std::string &text) {
  // Only <, > and & become entities; quotes pass unchanged.
  std::string out;
  for (char ch : text) {
    if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else if (ch == '&') out += "&amp;";
    else out += ch;
  }
  return out;
}

std::string shownFigure(double value, const char *format, const std::string &none) {
  // A NaN figure is shown as the `none` text.
  if (std::isnan(value)) return none;
  char text[32];
  snprintf(text, sizeof(text), format, value);
  return text;
}

// A per-pixel map as an image of doubles (NaN where unknown).
cv::Mat pixelMap(const std::vector<double> &values) {
  // The Mat header only wraps the vector's data; clone gives it its own copy, and the cast is
  // never used to write.
  return cv::Mat(kRecordHeight, kRecordWidth, CV_64F, const_cast<double *>(values.data())).clone();
}

}  // namespace

namespace {

// When a timed recording's reported frames came, and what its link lost.
std::string timesLine(const RecordingTimes &times) {
  // An untimed recording adds nothing to the page.
  if (!times.known) return "";
  char text[256];
  snprintf(text, sizeof(text), "<p>Recorded from %s UTC for %.3f s", htmlEscape(times.startUtc).c_str(),
           times.durationSeconds);
  std::string line = text;
  // A negative count means not recorded, so the clause is left out.
  if (times.framesProbablyLost >= 0)
    line += "; the link probably lost " + std::to_string(times.framesProbablyLost) + " frames";
  return line + ".</p>";
}

}  // namespace

bool writeReportFiles(const PixelStats &stats, const ReportFigures &figures, const std::string &outDir,
                      const std::string &source, std::string &failedPath, std::string &reason,
                      const RecordingTimes &times, int *code) {
  // Each file name is joined to outDir as a UTF-8 path.
  const auto path = [&](const char *name) { return (std::filesystem::u8path(outDir) / name).u8string(); };
  const auto failed = [&](const std::string &file) {
    failedPath = file;
    return false;
  };
  const cv::Mat meanDistance = pixelMap(figures.meanDistance), noise = pixelMap(figures.noise),
                fillRate = pixelMap(figures.fillRate), meanAmplitude = pixelMap(figures.meanAmplitude);
  // The mean distance PNG takes the integer-rounded exact mean rather than rounding the double.
  const cv::Mat meanDistance16 =
      cv::Mat(kRecordHeight, kRecordWidth, CV_16UC1, const_cast<uint16_t *>(figures.meanDistance16.data())).clone();

  // In noise_x100.png 65535 is no figure (fewer than two measurements) and
  // 0 a pixel that never changed; larger noise is clipped to 65534.
  const uint16_t kNoFigure = 65535;
  // Each map's scale turns figures into 16-bit values, unknown is written where the figure is NaN,
  // and top is the highest value kept.
  struct Picture {
    const char *title, *file, *colourFile, *unit;
    const cv::Mat *values;
    double scale;
    uint16_t unknown, top;
    const char *unknownMeaning;
  } pictures[] = {
      {"Mean distance", "mean_distance.png", "mean_distance_colour.png", "sensor unit", &meanDistance, 1, 0, 65535,
       "0 where no distance was measured"},
      {"Noise (temporal standard deviation)", "noise_x100.png", "noise_colour.png", "sensor unit", &noise, 100,
       kNoFigure, kNoFigure - 1, "65535 where fewer than two distances were measured (no figure)"},
      {"Fill rate", "fill_rate_x10000.png", "fill_rate_colour.png", "share of frames", &fillRate, 10000, 0, 10000,
       nullptr},
      {"Mean amplitude", "mean_amplitude.png", "mean_amplitude_colour.png", "amplitude", &meanAmplitude, 1, 0,
       65535, nullptr},
  };
  std::string sections;
  for (const Picture &p : pictures) {
    long clipped = 0;
    // clipped stays 0 for mean distance, which skips scaled16.
    const cv::Mat values16 =
        p.values == &meanDistance ? meanDistance16 : scaled16(*p.values, p.scale, p.unknown, p.top, &clipped);
    if (!writeBytes(path(p.file), encodePng(values16), reason, code)) return failed(path(p.file));
    double low, high;
    knownRange(*p.values, &low, &high);
    // Fill rate keeps a fixed 0 to 1 colour scale; the other maps use their own known range.
    if (p.values == &fillRate) low = 0, high = 1;
    // These same PNG bytes are both written and embedded in the page.
    const std::string png = encodePng(falseColour(*p.values, low, high, p.unit));
    if (!writeBytes(path(p.colourFile), png, reason, code)) return failed(path(p.colourFile));
    char caption[400];
    // The caption grows by appending at length, where snprintf reported the text so far ended.
    int length = snprintf(caption, sizeof(caption), "%s; 16-bit values in %s are the figure times %g, rounded",
                          p.unit, p.file, p.scale);
    if (p.unknownMeaning) length += snprintf(caption + length, sizeof(caption) - length, "; %s", p.unknownMeaning);
    // The clip point is given in figure units: top 65534 over scale 100 is 655.34.
    if (clipped > 0)
      length += snprintf(caption + length, sizeof(caption) - length, "; %ld pixel%s above %g clipped to %u", clipped,
                         clipped == 1 ? "" : "s", p.top / p.scale, (unsigned)p.top);
    snprintf(caption + length, sizeof(caption) - length, ".");
    sections += std::string("<h2>") + p.title + "</h2><img alt='" + p.title + "' src='data:image/png;base64," +
                base64(png) + "'><p>" + caption + "</p>\n";
  }

  if (!writeBytes(path("summary.csv"), summaryCsv(stats, figures, times), reason, code)) return failed(path("summary.csv"));
  if (!writeBytes(path("histogram.csv"), histogramCsv(stats), reason, code)) return failed(path("histogram.csv"));

  const ReportFigures &f = figures;
  char line[512];
  // Why the noise figures are missing: too few frames, or no pixel with two measurements.
  const std::string noNoise = stats.frames < 2 ? "needs two frames" : "no pixel measured twice";
  // Fill rate shows as a percentage: 0.9 prints 90.00%.
  snprintf(line, sizeof(line),
           "<table><tr><th>frames</th><td>%lld</td></tr><tr><th>median noise</th><td>%s</td></tr>"
           "<tr><th>90th percentile of noise</th><td>%s</td></tr><tr><th>fill rate</th><td>%.2f%%</td></tr>"
           "<tr><th>mean distance</th><td>%s</td></tr><tr><th>mean amplitude</th><td>%.1f</td></tr></table>",
           (long long)stats.frames, shownFigure(f.medianNoise, "%.3f", noNoise).c_str(),
           shownFigure(f.p90Noise, "%.3f", noNoise).c_str(), 100 * f.fillRate_,
           shownFigure(f.meanDistance_, "%.1f", "no distance measured").c_str(), f.meanAmplitude_);
  // The source name is escaped before it enters the page; the timed line, the table, the pictures
  // and the histogram follow in that order.
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Sensor quality report</title><style>"
      "body{font-family:sans-serif;margin:24px;max-width:1000px}th{text-align:left;padding-right:16px}"
      "img{image-rendering:pixelated;display:block}h2{margin-top:28px;font-size:18px}</style></head><body>"
      "<h1>Sensor quality report</h1><p>" + htmlEscape(source) +
      ", raw distances as the sensor measured them; a 0 is no measurement and is left out of mean and noise."
      " Noise is each pixel's temporal standard deviation; its median and 90th percentile over the pixels"
      " interpolate linearly between the closest ranks (numpy's default). Distances in the sensor's unit.</p>" +
      timesLine(times) + line + sections + "<h2>Distance histogram</h2>" + histogramSvg(stats.histogram) + "</body></html>\n";
  // report.html is written last, after every PNG and CSV.
  if (!writeBytes(path("report.html"), html, reason, code)) return failed(path("report.html"));
  return true;
}
