#include "player/pixel_history.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/calibration.h"
#include "player/play_state.h"
#include "player/playback.h"
#include "player/rig_play.h"
#include "cli/command_line.h"
#include "viewer/window_title.h"
#include "viewer/window_watch.h"

const char *const kPixelWindow = "Pixel over time";

namespace {

const long kFramesAround = 200;
const int kPlotWidth = 802, kPlotHeight = 260, kMargin = 12;
const size_t kMostSamplesKept = 8 * kFramesAround;

struct Sample {
  bool whole;
  uint16_t distance, amplitude;
};

struct PixelHistory {
  bool open = false;
  int x = 0, y = 0, section = 0;
  // A rig's: the sensor clicked, and one curve for each sensor at the
  // same pixel; -1 for a single recording.
  int sensor = -1;
  // Where the pixel's amplitude is read: the amplitude section is in the
  // raw image's geometry, so for an undistorted pixel it is the raw pixel
  // nearest the position the undistortion samples; -1 when that is outside.
  int amplitudeX = 0, amplitudeY = 0;
  std::map<std::pair<size_t, long>, Sample> samples;  // by sensor and its own frame, 0-based
  std::unique_ptr<RecordFrame> scratch = std::make_unique<RecordFrame>();
};

PixelHistory history;

size_t curveCount() { return history.sensor < 0 ? 1 : (size_t)rigStripCount(); }

// The pixel in frame i of the recording played, or, in a rig, in sensor
// m's frame of rig frame i (none when it has no frame of that moment).
Sample sampleOf(size_t m, long i) {
  const long own = history.sensor < 0 ? i : rigMemberFrame(m, i);
  Sample sample = {false, 0, 0};
  if (own < 0) return sample;
  auto found = history.samples.find({m, own});
  if (found != history.samples.end()) return found->second;
  std::string damage;
  const FrameRead read = history.sensor < 0 ? readPlaybackFrame(playback, playState, own, *history.scratch, damage)
                                            : readRigMemberFrame(m, own, *history.scratch, damage);
  if (read == kFrameWhole) {
    const RecordFrame &frame = *history.scratch;
    const bool amplitude = history.amplitudeX >= 0;
    sample = {true, history.section == 2 ? frame.raw[history.y][history.x] : frame.distance[history.y][history.x],
              amplitude ? frame.amplitude[history.amplitudeY][history.amplitudeX] : (uint16_t)0};
  }
  if (history.samples.size() >= kMostSamplesKept * curveCount()) history.samples.clear();
  history.samples[{m, own}] = sample;
  return sample;
}

// " at raw (271, 17)": where an undistorted pixel's amplitude is read; empty
// for a raw pixel, whose amplitude is its own.
std::string rawSourceText() {
  if (history.section == 2) return "";
  return " at raw (" + std::to_string(history.amplitudeX) + ", " + std::to_string(history.amplitudeY) + ")";
}

// Where frame i stands between frames first and last, 0 to 1: by its
// recorded time when the recording has times (a gap shows as a gap), else
// by its number.
double plotFraction(long i, long first, long last) {
  if (last <= first) return 0;
  const std::vector<int64_t> &times = playback.times;
  if ((long)times.size() > last && times[(size_t)last] > times[(size_t)first])
    return (double)(times[(size_t)i] - times[(size_t)first]) / (double)(times[(size_t)last] - times[(size_t)first]);
  return (double)(i - first) / (double)(last - first);
}

int plotX(long i, long first, long last) {
  return kMargin + (int)(plotFraction(i, first, last) * (kPlotWidth - 2 * kMargin));
}

int valueOf(const Sample &s, bool amplitude) { return amplitude ? s.amplitude : s.distance; }

// Whether the curve has a point at frame i: a damaged frame, or none of
// the moment, is a gap; in a rig, so is a distance of 0 (no return), which
// on the sensors' one scale would flatten every other curve.
bool plotted(const Sample &s, bool amplitude) { return s.whole && (history.sensor < 0 || amplitude || s.distance != 0); }

// The lowest and highest of sensor m's curve from first to last; lowest
// above highest when it has no point there.
void widen(size_t m, long first, long last, bool amplitude, int &lowest, int &highest) {
  for (long i = first; i <= last; i++) {
    const Sample s = sampleOf(m, i);
    if (plotted(s, amplitude))
      lowest = std::min(lowest, valueOf(s, amplitude)), highest = std::max(highest, valueOf(s, amplitude));
  }
}

// One curve in the band from top to top + height, lowest to highest.
void drawCurve(cv::Mat &plot, size_t m, long first, long last, bool amplitude, int top, int height, int lowest,
               int highest, const cv::Scalar &colour) {
  const double span = std::max(1, highest - lowest);
  cv::Point before(-1, -1);
  for (long i = first; i <= last; i++) {
    const Sample s = sampleOf(m, i);
    if (!plotted(s, amplitude)) {
      before = cv::Point(-1, -1);
      continue;
    }
    const cv::Point at(plotX(i, first, last), top + height - (int)((valueOf(s, amplitude) - lowest) * height / span));
    if (before.x >= 0) cv::line(plot, before, at, colour, 1, cv::LINE_AA);
    else cv::circle(plot, at, 1, colour, cv::FILLED);
    before = at;
  }
}

void drawScale(cv::Mat &plot, int top, int lowest, int highest, const cv::Scalar &colour) {
  const std::string scale = std::to_string(highest) + " .. " + std::to_string(lowest);
  cv::putText(plot, scale, cv::Point(kPlotWidth - 150, top + 10), cv::FONT_HERSHEY_PLAIN, 0.9, colour);
}

// One recording: its distance and its amplitude, each in a band scaled to
// its own range.
void drawOwnCurves(cv::Mat &plot, long first, long last) {
  const int band = (kPlotHeight - 4 * kMargin) / 2;
  const cv::Scalar distanceColour(255, 200, 80), amplitudeColour(80, 180, 255);
  for (bool amplitude : {false, true}) {
    if (amplitude && history.amplitudeX < 0) continue;
    const int top = amplitude ? 3 * kMargin + band : kMargin;
    const cv::Scalar &colour = amplitude ? amplitudeColour : distanceColour;
    int lowest = 65535, highest = 0;
    widen(0, first, last, amplitude, lowest, highest);
    if (lowest > highest) continue;
    drawCurve(plot, 0, first, last, amplitude, top, band, lowest, highest, colour);
    drawScale(plot, top, lowest, highest, colour);
  }
  const char *what = history.section == 2 ? "raw distance" : "distance";
  cv::putText(plot, what, cv::Point(kMargin, kMargin + 10), cv::FONT_HERSHEY_PLAIN, 0.9, distanceColour);
  const std::string amplitude =
      history.amplitudeX < 0 ? "no amplitude: its raw position is outside the image" : "amplitude" + rawSourceText();
  cv::putText(plot, amplitude, cv::Point(kMargin, 3 * kMargin + band + 10), cv::FONT_HERSHEY_PLAIN, 0.9,
              amplitudeColour);
}

// A rig: each sensor's distance at the pixel, in its tint, on one scale so
// that the sensors can be set against each other.
void drawRigCurves(cv::Mat &plot, long first, long last) {
  const int top = 3 * kMargin, height = kPlotHeight - 6 * kMargin;
  int lowest = 65535, highest = 0;
  for (size_t m = 0; m < curveCount(); m++) widen(m, first, last, false, lowest, highest);
  for (size_t m = 0; m < curveCount() && lowest <= highest; m++)
    drawCurve(plot, m, first, last, false, top, height, lowest, highest, rigMemberTint(m));
  if (lowest <= highest) drawScale(plot, top, lowest, highest, cv::Scalar(200, 200, 200));
  int x = kMargin;
  for (size_t m = 0; m < curveCount(); m++) {
    const std::string name = rigMemberName(m) + ((int)m == history.sensor ? " (clicked)" : "");
    cv::putText(plot, name, cv::Point(x, kMargin + 10), cv::FONT_HERSHEY_PLAIN, 0.9, rigMemberTint(m));
    int baseline = 0;
    x += cv::getTextSize(name, cv::FONT_HERSHEY_PLAIN, 0.9, 1, &baseline).width + 14;
  }
}

// The title of a rig's curves: each sensor's value at rig frame `frame`.
std::string rigTitle(long frame) {
  std::string title = std::string(kPixelWindow) + " - (" + std::to_string(history.x) + ", " + std::to_string(history.y) +
                      ") of each sensor, rig frame " + std::to_string(frame + 1) + ": " +
                      (history.section == 2 ? "raw distance" : "distance");
  for (size_t m = 0; m < curveCount(); m++) {
    const Sample now = sampleOf(m, frame);
    title += (m == 0 ? " " : ", ") + printable(rigMemberName(m)) + " " +
             (now.whole ? std::to_string(now.distance) : rigMemberFrame(m, frame) < 0 ? "none" : "damaged");
  }
  return title;
}

void draw(long frame) {
  const long frames = playState.frames;
  if (frames <= 0) return;
  const long first = std::max(0L, frame - kFramesAround), last = std::min(frames - 1, frame + kFramesAround);
  cv::Mat plot(kPlotHeight, kPlotWidth, CV_8UC3, cv::Scalar(24, 24, 24));
  if (history.sensor < 0) drawOwnCurves(plot, first, last);
  else drawRigCurves(plot, first, last);
  if (last > first) {
    const int x = plotX(frame, first, last);
    cv::line(plot, cv::Point(x, 0), cv::Point(x, kPlotHeight - 1), cv::Scalar(255, 255, 255), 1);
  }
  std::string axis = "frames " + std::to_string(first + 1) + " to " + std::to_string(last + 1);
  if (history.sensor >= 0) axis = "rig " + axis;
  if ((long)playback.times.size() > last) {
    // Seconds since the recording's first frame, the axis they are drawn on.
    char seconds[80];
    snprintf(seconds, sizeof(seconds), ", %.3f s to %.3f s", (playback.times[(size_t)first] - playback.times[0]) / 1e6,
             (playback.times[(size_t)last] - playback.times[0]) / 1e6);
    axis += seconds;
  }
  cv::putText(plot, axis, cv::Point(kMargin, kPlotHeight - 4), cv::FONT_HERSHEY_PLAIN, 0.9, cv::Scalar(200, 200, 200));
  cv::imshow(kPixelWindow, plot);
  if (history.sensor >= 0) {
    setImageWindowTitle(kPixelWindow, rigTitle(frame));
    return;
  }
  const char *what = history.section == 2 ? "raw distance" : "distance";
  const Sample now = sampleOf(0, frame);
  char title[200];
  if (now.whole && history.amplitudeX < 0)
    snprintf(title, sizeof(title), "%s - (%d, %d) frame %ld: %s %u, no amplitude (its raw position is outside)",
             kPixelWindow, history.x, history.y, frame + 1, what, now.distance);
  else if (now.whole)
    snprintf(title, sizeof(title), "%s - (%d, %d) frame %ld: %s %u, amplitude %u%s", kPixelWindow, history.x,
             history.y, frame + 1, what, now.distance, now.amplitude, rawSourceText().c_str());
  else
    snprintf(title, sizeof(title), "%s - (%d, %d) frame %ld: damaged", kPixelWindow, history.x, history.y, frame + 1);
  setImageWindowTitle(kPixelWindow, title);
}

}  // namespace

// The raw pixel nearest the position undistorted pixel (x, y) is sampled
// from; false when that lies outside the image.
bool rawSourceOf(int x, int y, int &rawX, int &rawY) {
  const Calibration &calibration = sensorCalibration();
  rawX = (int)std::floor(calibration.mapX.at<float>(y, x) + 0.5f);
  rawY = (int)std::floor(calibration.mapY.at<float>(y, x) + 0.5f);
  return rawX >= 0 && rawX < kRecordWidth && rawY >= 0 && rawY < kRecordHeight;
}

void selectPixel(int x, int y, int section, int sensor) {
  history.x = x, history.y = y, history.section = section, history.sensor = sensor;
  history.amplitudeX = x, history.amplitudeY = y;
  if (section != 2 && !rawSourceOf(x, y, history.amplitudeX, history.amplitudeY))
    history.amplitudeX = history.amplitudeY = -1;
  history.samples.clear();
  if (!history.open) {
    cv::namedWindow(kPixelWindow, cv::WINDOW_NORMAL | cv::WINDOW_FREERATIO | cv::WINDOW_GUI_NORMAL);
    cv::resizeWindow(kPixelWindow, kPlotWidth, kPlotHeight);
    // Between the image windows and the point cloud, where the viewer's
    // windows open.
    cv::moveWindow(kPixelWindow, 0, 240);
    watchExtraWindow(kPixelWindow);
    history.open = true;
  }
  draw(playState.frame);
}

void followPixelHistory(long frame) {
  if (history.open) draw(frame);
}

void servicePixelHistory() {
  if (!history.open) return;
  if (!extraWindowDestroyed() && cv::getWindowProperty(kPixelWindow, cv::WND_PROP_VISIBLE) >= 1) return;
  cv::destroyWindow(kPixelWindow);
  watchExtraWindow(nullptr);
  history.open = false;
}
