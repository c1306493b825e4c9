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
  // Where the pixel's amplitude is read: the amplitude section is in the
  // raw image's geometry, so for an undistorted pixel it is the raw pixel
  // nearest the position the undistortion samples; -1 when that is outside.
  int amplitudeX = 0, amplitudeY = 0;
  std::map<long, Sample> samples;  // by frame, 0-based
  std::unique_ptr<RecordFrame> scratch = std::make_unique<RecordFrame>();
};

PixelHistory history;

Sample sampleOf(long i) {
  auto found = history.samples.find(i);
  if (found != history.samples.end()) return found->second;
  std::string damage;
  Sample sample = {false, 0, 0};
  if (readPlaybackFrame(playback, playState, i, *history.scratch, damage) == kFrameWhole) {
    const RecordFrame &frame = *history.scratch;
    const bool amplitude = history.amplitudeX >= 0;
    sample = {true, history.section == 2 ? frame.raw[history.y][history.x] : frame.distance[history.y][history.x],
              amplitude ? frame.amplitude[history.amplitudeY][history.amplitudeX] : (uint16_t)0};
  }
  if (history.samples.size() >= kMostSamplesKept) history.samples.clear();
  history.samples[i] = sample;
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

// One curve, scaled to its own range, in the band from top to top + height.
void drawCurve(cv::Mat &plot, long first, long last, bool amplitude, int top, int height, const cv::Scalar &colour) {
  int lowest = 65535, highest = 0;
  for (long i = first; i <= last; i++) {
    const Sample s = sampleOf(i);
    if (!s.whole) continue;
    const int v = amplitude ? s.amplitude : s.distance;
    lowest = std::min(lowest, v), highest = std::max(highest, v);
  }
  if (lowest > highest) return;
  const double span = std::max(1, highest - lowest);
  cv::Point before(-1, -1);
  for (long i = first; i <= last; i++) {
    const Sample s = sampleOf(i);
    if (!s.whole) {
      before = cv::Point(-1, -1);  // a damaged frame is a gap
      continue;
    }
    const int v = amplitude ? s.amplitude : s.distance;
    const cv::Point at(plotX(i, first, last), top + height - (int)((v - lowest) * height / span));
    if (before.x >= 0) cv::line(plot, before, at, colour, 1, cv::LINE_AA);
    else cv::circle(plot, at, 1, colour, cv::FILLED);
    before = at;
  }
  const std::string scale = std::to_string(highest) + " .. " + std::to_string(lowest);
  cv::putText(plot, scale, cv::Point(kPlotWidth - 150, top + 10), cv::FONT_HERSHEY_PLAIN, 0.9, colour);
}

void draw(long frame) {
  const long frames = playState.frames;
  if (frames <= 0) return;
  const long first = std::max(0L, frame - kFramesAround), last = std::min(frames - 1, frame + kFramesAround);
  cv::Mat plot(kPlotHeight, kPlotWidth, CV_8UC3, cv::Scalar(24, 24, 24));
  const int band = (kPlotHeight - 4 * kMargin) / 2;
  drawCurve(plot, first, last, false, kMargin, band, cv::Scalar(255, 200, 80));
  if (history.amplitudeX >= 0) drawCurve(plot, first, last, true, 3 * kMargin + band, band, cv::Scalar(80, 180, 255));
  if (last > first) {
    const int x = plotX(frame, first, last);
    cv::line(plot, cv::Point(x, 0), cv::Point(x, kPlotHeight - 1), cv::Scalar(255, 255, 255), 1);
  }
  const char *what = history.section == 2 ? "raw distance" : "distance";
  cv::putText(plot, what, cv::Point(kMargin, kMargin + 10), cv::FONT_HERSHEY_PLAIN, 0.9, cv::Scalar(255, 200, 80));
  const std::string amplitude =
      history.amplitudeX < 0 ? "no amplitude: its raw position is outside the image" : "amplitude" + rawSourceText();
  cv::putText(plot, amplitude, cv::Point(kMargin, 3 * kMargin + band + 10), cv::FONT_HERSHEY_PLAIN, 0.9,
              cv::Scalar(80, 180, 255));
  std::string axis = "frames " + std::to_string(first + 1) + " to " + std::to_string(last + 1);
  if ((long)playback.times.size() > last) {
    // Seconds since the recording's first frame, the axis they are drawn on.
    char seconds[80];
    snprintf(seconds, sizeof(seconds), ", %.3f s to %.3f s", (playback.times[(size_t)first] - playback.times[0]) / 1e6,
             (playback.times[(size_t)last] - playback.times[0]) / 1e6);
    axis += seconds;
  }
  cv::putText(plot, axis, cv::Point(kMargin, kPlotHeight - 4), cv::FONT_HERSHEY_PLAIN, 0.9, cv::Scalar(200, 200, 200));
  cv::imshow(kPixelWindow, plot);
  const Sample now = sampleOf(frame);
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

void selectPixel(int x, int y, int section) {
  history.x = x, history.y = y, history.section = section;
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
