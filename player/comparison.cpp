/*
 * Plays a second recording, B, beside A: openComparison opens B and waits for its first frame, and
 * createComparisonWindows makes B's two image windows and the difference window. For each of A's
 * frames, showComparedFrame pairs a B frame, reads and colours it only when that number changes,
 * and colours A - B when A's frame is given, B's is whole and B has a frame of A's moment. All
 * that is on screen lives in the one file-level Compared, so the titles, clicks, saving and
 * accessors describe whatever showComparedFrame last put there.
 */
#include "player/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/command_line.h"
#include "device/protocol.h"
#include "output/whole_file.h"
#include "pipeline/color_map.h"
#include "recording/frame_pairing.h"
#include "recording/rig_frames.h"
#include "player/frame_pictures.h"
#include "player/frame_saving.h"
#include "player/play_state.h"
#include "player/playback.h"
#include "viewer/point_cloud.h"
#include "viewer/window_title.h"
#include "viewer/window_watch.h"

const char *const kComparedOriginalWindow = "Original image B";
const char *const kComparedUndistortedWindow = "Undistorted image B";
const char *const kDifferenceWindow = "Difference";

namespace {

const int kImageWindowFlags = cv::WINDOW_NORMAL | cv::WINDOW_FREERATIO | cv::WINDOW_GUI_NORMAL;

// What B has on screen. number starts at -1 so that the first showComparedFrame, pairing a frame
// of 0 or more, reads it.
struct Compared {
  bool open = false;
  std::unique_ptr<RecordFrame> frame = std::make_unique<RecordFrame>();  // on screen, when whole
  long number = -1;           // B's frame on screen, 0-based
  std::string damage;         // "line N: what" when it is damaged
  cv::Mat raw = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_16UC1);
  cv::Mat undistorted = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_16UC1);
  cv::Mat rawColor = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
  cv::Mat undistortedColor = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
  cv::Mat difference = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_32SC1);  // A - B, 0 where either has none
  cv::Mat differenceColor = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
  int scale = 10;             // the difference's colours run from -scale to +scale
  bool differenceKnown = false;
  // Both timed: how far B's frame lies in time from A's, and whether that
  // is more than B's median gap, when B has no frame of A's moment.
  int64_t apartUs = 0;
  // Set on every show by noFrameOfTheMoment; it stays false whenever either recording is untimed.
  bool tooFar = false;
};

Compared compared;

// The smallest 1, 2 or 5 times a power of ten, from 10 up, that holds `largest`.
int roundScale(int largest) {
  for (int decade = 10;; decade *= 10)
    for (int step : {1, 2, 5})
      if (step * decade >= largest || decade >= 100000) return step * decade;
}

// Blue below 0, white at 0, red above, full at the scale; black where
// either recording has no distance.
void colourDifference(const RecordFrame &a, const RecordFrame &b) {
  // First pass: each pixel's signed difference and the largest magnitude, which fixes the scale
  // before any colour is set; a pixel without distance in either counts as 0 and cannot widen it.
  int largest = 0;
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++) {
      const int d = a.distance[r][c] == 0 || b.distance[r][c] == 0 ? 0 : (int)a.distance[r][c] - (int)b.distance[r][c];
      compared.difference.at<int32_t>(r, c) = d;
      largest = std::max(largest, std::abs(d));
    }
  compared.scale = roundScale(largest);
  // Second pass: t is the difference over the scale, held within -1..1, and fade falls from 255 at
  // t = 0 to 0 at |t| = 1. With scale 50, +25 gives fade 127, BGR (127, 127, 255), a pale red; -50
  // gives pure blue; 0 takes the red branch with fade 255, white.
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++) {
      cv::Vec3b &bgr = compared.differenceColor.at<cv::Vec3b>(r, c);
      if (a.distance[r][c] == 0 || b.distance[r][c] == 0) {
        bgr = cv::Vec3b(0, 0, 0);
        continue;
      }
      const double t = std::max(-1.0, std::min(1.0, (double)compared.difference.at<int32_t>(r, c) / compared.scale));
      const uint8_t fade = (uint8_t)(255.0 * (1.0 - std::fabs(t)));
      bgr = t >= 0 ? cv::Vec3b(fade, fade, 255) : cv::Vec3b(255, fade, fade);
    }
  compared.differenceKnown = true;
}

}  // namespace

bool comparing() { return compared.open; }

// False when B cannot be opened or its first frame never comes; compared.open then stays false, so
// comparing() and comparisonWindowClosed() report nothing and comparedDistance returns null.
bool openComparison(const std::string &path, const std::string &sensor, bool &choiceNeeded) {
  comparedState.timed = true;
  if (!openPlayback(comparedPlayback, comparedState, path, sensor, choiceNeeded)) return false;
  if (!waitForFrame(comparedPlayback, comparedState, 0)) return false;
  compared.open = true;
  return true;
}

// Each window starts at three times the frame's size; the point cloud gets comparedDistance to
// fetch B's rows.
void createComparisonWindows() {
  for (const char *name : {kComparedOriginalWindow, kComparedUndistortedWindow, kDifferenceWindow}) {
    cv::namedWindow(name, kImageWindowFlags);
    cv::resizeWindow(name, 3 * kFrameWidth, 3 * kFrameHeight);
  }
  watchMoreImageWindows({kComparedOriginalWindow, kComparedUndistortedWindow, kDifferenceWindow});
  setComparedCloud(comparedDistance);
}

// A visibility below 1 means that window was closed.
bool comparisonWindowClosed() {
  if (!compared.open) return false;
  for (const char *name : {kComparedOriginalWindow, kComparedUndistortedWindow, kDifferenceWindow})
    if (cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) < 1) return true;
  return false;
}

void followComparison() { followIndex(comparedPlayback, comparedState); }

namespace {

// B's frame for A's frame `frameA`, and how far apart their times are (0
// when either is untimed).
TimePairing pairedFrame(long frameA) {
  const long last = std::max(0L, comparedState.frames - 1);
  const std::vector<int64_t> &a = playback.times, &b = comparedPlayback.times;
  if (a.empty() || b.empty() || frameA >= (long)a.size()) return TimePairing{std::min(frameA, last), 0};
  TimePairing paired = pairInTime(a, playback.originUtcUs, frameA, b, comparedPlayback.originUtcUs);
  paired.frame = std::min(paired.frame, last);
  return paired;
}

// Whether B has no frame of A's frame's moment, by the rig's rule (within
// one of B's median gaps, A's when B has a single frame). Untimed, B's frame
// of the same number, or its last, stands for it.
bool noFrameOfTheMoment(long frameA) {
  // A two-member rig, A first and B second; a negative frame for member 1 means B has no frame of
  // that moment.
  if (playback.times.empty() || comparedPlayback.times.empty()) return false;
  std::vector<RigMember> members(2);
  members[0] = {&playback.times, playback.originUtcUs, playState.frames, playback.medianGapUs};
  members[1] = {&comparedPlayback.times, comparedPlayback.originUtcUs, comparedState.frames, comparedPlayback.medianGapUs};
  return rigFrame(members, frameA)[1].frame < 0;
}

std::string secondsText(double us) {
  // Three significant digits: 50000 us gives "0.05 s", 2300000 gives "2.3 s".
  char text[32];
  snprintf(text, sizeof(text), "%.3g s", us / 1e6);
  return text;
}

}  // namespace

long comparedFrameFor(long frameA) { return pairedFrame(frameA).frame; }

// The pairing and the too-far test run on every call, but B's frame is read and pictured only when
// the paired number changes. Without A's frame, a whole B frame and B close enough in time, the
// difference is zeroed, painted grey and marked unknown, which the titles read.
void showComparedFrame(long frameA, const RecordFrame *a) {
  const TimePairing paired = pairedFrame(frameA);
  const long number = paired.frame;
  compared.apartUs = paired.apartUs;
  compared.tooFar = noFrameOfTheMoment(frameA);
  if (number != compared.number) {
    std::string damage;
    const FrameRead read = readPlaybackFrame(comparedPlayback, comparedState, number, *compared.frame, damage);
    compared.number = number;
    // Whole leaves no damage text, damaged keeps the reader's line, and any other result means the
    // frame has left the file; any damage pictures B grey through a null frame.
    compared.damage = read == kFrameWhole ? "" : read == kFrameDamaged ? damage : "the file no longer holds it";
    pictureFrame(compared.damage.empty() ? compared.frame.get() : nullptr, playState.colors, compared.raw,
                 compared.undistorted, compared.rawColor, compared.undistortedColor);
  }
  if (a != nullptr && compared.damage.empty() && !compared.tooFar) {
    colourDifference(*a, *compared.frame);
  } else {
    compared.difference.setTo(0);
    compared.differenceColor.setTo(cv::Scalar(96, 96, 96));
    compared.differenceKnown = false;
  }
  cv::imshow(kComparedOriginalWindow, compared.rawColor);
  cv::imshow(kComparedUndistortedWindow, compared.undistortedColor);
  cv::imshow(kDifferenceWindow, compared.differenceColor);
}

namespace {

// "B: no frame within 0.05 s (the nearest 2.3 s away)".
std::string noFrameNear() {
  const double gap = comparedPlayback.medianGapUs > 0 ? comparedPlayback.medianGapUs : playback.medianGapUs;
  return "B: no frame within " + secondsText(gap) + " (the nearest " + secondsText((double)compared.apartUs) + " away)";
}

}  // namespace

// B's titles carry its file name, the 1-based frame over the count (with + while the count may
// grow), then damage, time, the too-far note and file news. The difference title gives the scale
// when one was coloured; otherwise too far is told before damaged, and damaged also covers A's
// frame being null.
void updateComparedTitles(const std::string &state) {
  char text[96];
  snprintf(text, sizeof(text), " - frame %ld/%ld%s", compared.number + 1, comparedState.frames,
           comparedState.framesFinal ? "" : "+");
  std::string own = " - " + printable(std::filesystem::u8path(comparedPlayback.path).filename().u8string()) + text;
  if (!compared.damage.empty()) own += " damaged: " + compared.damage;
  if (!comparedPlayback.times.empty()) own += ", " + frameTimeText(comparedPlayback, compared.number);
  if (compared.tooFar) own += ", " + noFrameNear();
  if (!comparedState.fileNews.empty()) own += ", " + comparedState.fileNews;
  const std::string legend = "; colours: " + colorLegend(playState.colors);
  setImageWindowTitle(kComparedOriginalWindow, kComparedOriginalWindow + own + legend);
  setImageWindowTitle(kComparedUndistortedWindow, kComparedUndistortedWindow + own + legend);
  std::string scale;
  if (compared.differenceKnown) {
    snprintf(text, sizeof(text), "; A - B: blue -%d, white 0, red +%d, black no distance", compared.scale, compared.scale);
    scale = text;
  } else if (compared.tooFar) {
    scale = "; no difference: " + noFrameNear();
  } else {
    scale = "; no difference: a frame is damaged";
  }
  setImageWindowTitle(kDifferenceWindow, kDifferenceWindow + state + " against B frame " +
                                            std::to_string(compared.number + 1) + scale);
}

// Section 2 reads raw values, any other section distances. A damaged B prints only that; without
// A's frame or with B too far, B's value alone. Else A 1200 against B 1180 prints 20, and a zero
// in either prints 0 with a note.
void printComparedClick(int x, int y, int section, const RecordFrame *a) {
  if (!compared.damage.empty()) {
    printf("  B frame %ld is damaged: %s\n", compared.number + 1, compared.damage.c_str());
    return;
  }
  const int b = section == 2 ? compared.frame->raw[y][x] : compared.frame->distance[y][x];
  if (a == nullptr || compared.tooFar) {
    printf("  B frame %ld: %d%s\n", compared.number + 1, b, compared.tooFar ? (", " + noFrameNear()).c_str() : "");
    return;
  }
  const int mine = section == 2 ? a->raw[y][x] : a->distance[y][x];
  const bool none = mine == 0 || b == 0;
  printf("  B frame %ld: %d, difference A - B: %d%s\n", compared.number + 1, b, none ? 0 : mine - b,
         none ? " (no distance in one of them)" : "");
}

// B's files go to folder/B under B's 1-based number and B's own time; the create_directory error
// is not checked, so a folder that cannot be made shows up as writeFrameFilesIn's failure.
void saveComparedFrame(const std::string &folder, long numberA, const RecordFrame &a) {
  if (!compared.damage.empty()) {
    printf("Not saved B frame %ld: it is damaged: %s\n", compared.number + 1, compared.damage.c_str());
    return;
  }
  const std::string bFolder = (std::filesystem::u8path(folder) / "B").u8string();
  std::error_code error;
  std::filesystem::create_directory(std::filesystem::u8path(bFolder), error);
  std::vector<std::string> saved;
  std::string why;
  if (!writeFrameFilesIn(bFolder, compared.number + 1, *compared.frame, frameUtcText(comparedPlayback, compared.number),
                         saved, why)) {
    printf("Not saved B frame %ld: %s\n", compared.number + 1, why.c_str());
    return;
  }
  for (const std::string &path : saved) printf("Saved %s\n", printable(path).c_str());
  if (compared.tooFar) {
    printf("No difference saved: %s\n", noFrameNear().c_str());
    return;
  }
  // The difference, offset so that it fits a 16-bit PNG: A - B + 32768,
  // held at 0 and 65535 where it lies further than 32768 either way.
  cv::Mat offset(kFrameHeight, kFrameWidth, CV_16UC1);
  // Example: A - B = -20 is stored as 32748; equal distances, and a pixel without distance in
  // either, as 32768.
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++) {
      const int d = a.distance[r][c] == 0 || compared.frame->distance[r][c] == 0
                        ? 0 : (int)a.distance[r][c] - (int)compared.frame->distance[r][c];
      offset.at<uint16_t>(r, c) = (uint16_t)(std::min(std::max(d, -32768), 32767) + 32768);
    }
  // The difference file takes A's number and goes into folder itself; anything already at that
  // path, a dangling link included, refuses it.
  std::vector<uchar> png;
  char name[64];
  snprintf(name, sizeof(name), "frame_%06ld_difference.png", numberA);
  const std::string path = (std::filesystem::u8path(folder) / name).u8string();
  std::string reason;
  if (!cv::imencode(".png", offset, png)) reason = "the image encoder failed";
  else if (std::filesystem::symlink_status(std::filesystem::u8path(path), error).type() !=
           std::filesystem::file_type::not_found) reason = "File exists";
  else writeWholeFile(path, reinterpret_cast<const char *>(png.data()), png.size(), false, reason);
  if (reason.empty()) printf("Saved %s\n", printable(path).c_str());
  else printf("Not saved %s: %s\n", printable(path).c_str(), reason.c_str());
}

const RecordFrame *comparedFrameShown(long &number) {
  number = compared.number;
  return compared.damage.empty() ? compared.frame.get() : nullptr;
}

// row must lie within 0..kFrameHeight-1.
const uint16_t *comparedDistance(int row) {
  return compared.open ? compared.undistorted.ptr<uint16_t>(row) : nullptr;
}
