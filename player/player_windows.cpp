/*
 * Runs the player: each turn of its loop brings the index (and any comparison, rig or live rig) up
 * to date, shows the frame playState points at, services the windows' events, advances playing and
 * then waits. A frame is read into a spare buffer and swapped in only when whole. Mouse, key and
 * trackbar callbacks only change the play state or note a click in clickedPixel; the pixel history
 * window is opened after the toolkit's event handling has returned. The trackbar numbers frames
 * from 1, and settingTrackbar keeps the player's own moves of it from reading as seeks.
 */
#include "player/player_windows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include <opencv2/highgui.hpp>

#include "device/protocol.h"
#include "pipeline/color_map.h"
#include "player/comparison.h"
#include "player/frame_pictures.h"
#include "player/frame_saving.h"
#include "player/key_action.h"
#include "player/measuring.h"
#include "player/pacing.h"
#include "player/pixel_history.h"
#include "player/play_state.h"
#include "player/playback.h"
#include "player/live_rig.h"
#include "player/rig_play.h"
#include "player/rig_saving.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "platform/steady_time.h"
#include "viewer/image_windows.h"
#include "viewer/point_cloud.h"
#include "viewer/redraw.h"
#include "viewer/toolkit_events.h"
#include "viewer/window_title.h"
#include "viewer/window_service.h"
#include "viewer/window_watch.h"
#include "pipeline/calibration.h"

namespace {

const char kTrackbar[] = "Frame";
const int kTrackbarHeight = 25;
const int kServiceStepMs = 10;
const size_t kLongestNameShown = 40;

struct ShownFrame {
  // Swapped with incoming only after a whole read, so it always holds the last whole frame read.
  std::unique_ptr<RecordFrame> frame = std::make_unique<RecordFrame>();     // on screen, when whole
  std::unique_ptr<RecordFrame> incoming = std::make_unique<RecordFrame>();  // read here first
  // May lag behind playState.frame until the next showCurrentFrame reads the new frame.
  long number = -1;       // 0-based; -1 before the first
  std::string damage;     // "line N: what" when the frame on screen is damaged
};

// The frame on screen as the windows show it: the player's own images.
struct ShownImages {
  cv::Mat raw = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_16UC1);
  cv::Mat undistorted = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_16UC1);
  cv::Mat rawColor = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
  cv::Mat undistortedColor = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
};

ShownFrame shown;
ShownImages images;
// Starts at -1, so the first setTrackbar always sets the maximum.
int trackbarMax = -1;
bool settingTrackbar = false;  // the trackbar is moved by the player, not by a hand
// Feeds the idle wait: while paused, any activity keeps the next wait short.
bool activity = false;         // something happened at the last service
struct ClickedPixel {
  // x of -1 means no click waits to be followed.
  int x = -1, y = -1, section = 0, sensor = -1;  // sensor: a rig's strip
} clickedPixel;                // a click to follow in "Pixel over time"
MeasureStart measureStart;     // the first pixel of a Shift+click measure

// The recording's file name, its middle left out when long, on UTF-8
// character boundaries.
std::string shortName() {
  std::string name = playback.path;
  const size_t slash = name.find_last_of("/\\");
  // Both separators are looked for, so a Windows path is shortened too.
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() <= kLongestNameShown) return name;
  auto boundary = [&](size_t at) {
    while (at > 0 && at < name.size() && ((unsigned char)name[at] & 0xC0) == 0x80) at--;
    return at;
  };
  // With kLongestNameShown 40 each side keeps 18 bytes: a 60-byte name gives head 18 and tail 42,
  // so 18 + 3 + 18 = 39 bytes, fewer where a boundary moved back.
  const size_t head = boundary(kLongestNameShown / 2 - 2), tail = boundary(name.size() - (kLongestNameShown / 2 - 2));
  return name.substr(0, head) + "..." + name.substr(tail);
}

std::string stateText() {
  char text[160];
  std::string state = " - " + (rigPlaying() ? rigTitleName() : shortName());
  // The "+" marks a frame count that may still grow while the index is not final.
  snprintf(text, sizeof(text), " - frame %ld/%ld%s", playState.frame + 1, playState.frames,
           playState.framesFinal ? "" : "+");
  state += text;
  if (!shown.damage.empty() && shown.number == playState.frame) state += " damaged: " + shown.damage;
  if (playState.liveSource) {
    state += ", " + frameTimeText(playback, playState.frame);
    snprintf(text, sizeof(text), "%s", playState.live ? ", live" : ", paused while frames come (End: live)");
  } else if (playState.timed) {
    state += ", " + frameTimeText(playback, playState.frame);
    // At pace 2 this reads "x2"; at pace 0.125 the reciprocal gives "x1/8".
    if (playState.pace >= kFastestPace) snprintf(text, sizeof(text), ", %s as fast as it can", playState.playing ? "playing" : "paused");
    else if (playState.pace >= 1) snprintf(text, sizeof(text), ", %s at x%g", playState.playing ? "playing" : "paused", playState.pace);
    else snprintf(text, sizeof(text), ", %s at x1/%g", playState.playing ? "playing" : "paused", 1 / playState.pace);
  } else {
    snprintf(text, sizeof(text), ", %s at %g fps", playState.playing ? "playing" : "paused", playState.fps);
  }
  state += text;
  // The achieved rate appears only when it is off by more than a tenth: at 25 fps, 22 shown is
  // noted and 23 is not.
  if (!playState.timed && playState.playing && playState.shownFps > 0 &&
      std::fabs(playState.shownFps - playState.fps) > 0.1 * playState.fps) {
    snprintf(text, sizeof(text), " (%.0f shown)", playState.shownFps);
    state += text;
  }
  if (playState.loop) state += ", loop";
  if (playState.rangeFirst >= 0 || playState.rangeLast >= 0) {
    // An end not yet marked shows as "?".
    auto mark = [](long i) { return i >= 0 ? std::to_string(i + 1) : std::string("?"); };
    state += ", range " + mark(playState.rangeFirst) + "-" + mark(playState.rangeLast);
  }
  if (!playState.typed.empty()) state += ", go to " + playState.typed + "_";
  if (!playState.busy.empty()) state += ", " + playState.busy;
  if (!playState.fileNews.empty()) state += ", " + playState.fileNews;
  return state;
}

void setTrackbar(int max, int position) {
  // onSeek ignores the callbacks these calls fire while this is set.
  settingTrackbar = true;
  if (max != trackbarMax) {
    cv::setTrackbarMax(kTrackbar, kOriginalWindow, max);
    // The trackbar's label shows a new maximum only once its position moves.
    cv::setTrackbarPos(kTrackbar, kOriginalWindow, position == 1 ? 2 : 1);
    trackbarMax = max;
  }
  // After a change of maximum the position was moved off the target, so this always sets it and
  // the label shows the new maximum.
  if (cv::getTrackbarPos(kTrackbar, kOriginalWindow) != position) cv::setTrackbarPos(kTrackbar, kOriginalWindow, position);
  settingTrackbar = false;
}

void updateTitles() {
  const std::string state = stateText();
  const std::string legend = "; colours: " + colorLegend(playState.colors);
  setImageWindowTitle(kOriginalWindow, kOriginalWindow + state + legend);
  setImageWindowTitle(kUndistortedWindow, kUndistortedWindow + state + legend);
  if (comparing()) updateComparedTitles(state);
  if (pointCloudWindowOpen())
    setCloudWindowTitle("Point Cloud" + state + (rigPlaying() ? "; tints: " + rigTintText() : std::string()));
  // Numbered from 1, as the titles and the exporter number frames.
  setTrackbar((int)std::max(2L, playState.frames), (int)playState.frame + 1);
  // Cleared only here, so whatever sets titlesStale gets one update of the titles and the trackbar
  // at the next showCurrentFrame.
  playState.titlesStale = false;
}

void showFrameImages() {
  // A damaged frame passes nullptr, so the pictures are drawn without a frame's data.
  if (rigPlaying())
    pictureRigFrame(shown.number, shown.damage.empty() ? shown.frame.get() : nullptr, shown.damage, images.raw,
                    images.undistorted, images.rawColor, images.undistortedColor);
  else
    pictureFrame(shown.damage.empty() ? shown.frame.get() : nullptr, playState.colors, images.raw, images.undistorted,
                 images.rawColor, images.undistortedColor);
  showImages(images.rawColor, images.undistortedColor, images.raw, images.undistorted);
  if (comparing()) showComparedFrame(shown.number, shown.damage.empty() ? shown.frame.get() : nullptr);
  requestPointCloudRedraw();
}

void showCurrentFrame() {
  // A frame is read only when the frame number changed, or when a rig asks for a repaint;
  // otherwise only the titles may be refreshed.
  if (playState.frames > 0 && (playState.frame != shown.number || (rigPlaying() && rigNeedsRepaint()))) {
    std::string damage;
    const FrameRead read = readPlaybackFrame(playback, playState, playState.frame, *shown.incoming, damage);
    if (read == kFrameGone) {
      // The file was cut short: the frame count has already been redone, so the last frame left is
      // chosen and playing stops.
      playState.frame = std::max(0L, playState.frames - 1);
      playState.playing = false;
      playState.titlesStale = true;
      return;  // the next turn shows what is left
    }
    // A damaged read leaves incoming undefined; not swapping keeps the last whole frame in
    // shown.frame.
    if (read == kFrameWhole) std::swap(shown.frame, shown.incoming);
    shown.damage = read == kFrameWhole ? "" : damage;
    shown.number = playState.frame;
    showFrameImages();
    // The pixel history, when open, is redrawn around the new frame.
    followPixelHistory(shown.number);
    playState.titlesStale = true;
  }
  if (playState.titlesStale) updateTitles();
}

// A jump of exactly the slider's page step is a click in its groove: it
// goes a tenth of the recording instead, the trackbar's own 5 frames being
// nothing on a long file. A drag over a long file never moves by exactly 5.
int pageStepToTenth(int from, int to) {
  const int kToolkitPageStep = 5;
  const long tenth = playState.frames / 10;
  // Recordings of fewer than 60 frames have a tenth of at most 5 and keep the toolkit's own step.
  if (std::abs(to - from) != kToolkitPageStep || tenth <= kToolkitPageStep) return to;
  // With 1000 frames, a groove click from 300 to 305 goes to 400 and one from 300 to 295 goes to
  // 200, clamped to 1 and the frame count.
  return (int)std::max(1L, std::min(playState.frames, from + (to > from ? tenth : -tenth)));
}

void onSeek(int position, void *) {
  // A move made by setTrackbar is not a seek.
  if (settingTrackbar) return;
  position = pageStepToTenth((int)playState.frame + 1, position);
  // A position equal to the frame on screen or past the indexed frames only refreshes the titles,
  // which sets the trackbar back to the frame shown.
  if (position == playState.frame + 1 || position < 1 || position > playState.frames) {
    playState.titlesStale = true;
    return;
  }
  // A live source cannot seek before its first kept frame; any seek pauses and leaves live.
  playState.frame = std::max(playState.firstKept, (long)position - 1);
  playState.playing = playState.live = false;
  playState.titlesStale = true;
  activity = true;
}

// The image windows' tags: A's two, then B's two and their difference,
// which a click reads as A's window of the same kind.
int originalTag = 0, undistortedTag = 1, comparedOriginalTag = 3, comparedUndistortedTag = 4, differenceTag = 5;

// A Shift+click in the window tagged `tag`: a measure in the recording
// whose undistorted image it is.
void measureAt(int tag, int x, int y) {
  // Only the undistorted images measure; the raw ones and the difference print where to click
  // instead.
  if (tag == originalTag || tag == comparedOriginalTag) {
    printf("Measure: Shift+click in the Undistorted image, whose pixels are the point cloud's\n");
  } else if (tag == differenceTag) {
    printf("Measure: Shift+click in A's or B's Undistorted image; the Difference has no points\n");
  } else if (tag == comparedUndistortedTag) {
    long number = 0;
    const RecordFrame *b = comparedFrameShown(number);
    // A null frame means B's frame shown is damaged; number is still set to it.
    if (b == nullptr) printf("B frame %ld is damaged: nothing to measure\n", number + 1);
    else takeMeasureClick(measureStart, "B", number + 1, x, y, b->distance[y][x]);
  } else if (!shown.damage.empty()) {
    printf("Frame %ld is damaged: %s\n", shown.number + 1, shown.damage.c_str());
  } else {
    // The measure is labelled "A" only when two recordings are compared.
    takeMeasureClick(measureStart, comparing() ? "A" : "", shown.number + 1, x, y, shown.frame->distance[y][x]);
  }
}

void onPlayerImageMouse(int event, int x, int y, int flags, void *tagPointer) {
  // A rig click is handled whole here: its section comes from the window's tag, and printRigClick
  // gives the strip and the row within it, which replace y.
  if (event == cv::EVENT_LBUTTONDOWN && rigPlaying()) {
    activity = true;
    const int section = *static_cast<const int *>(tagPointer) == originalTag ? 2 : 0;
    int strip = 0, row = 0;
    if (!(flags & cv::EVENT_FLAG_SHIFTKEY)) {
      // Followed only when printRigClick accepts the click.
      if (printRigClick(x, y, section, strip, row)) clickedPixel = {x, row, section, strip};
    } else if (section == 2) {
      printf("Measure: Shift+click in the Undistorted image, whose pixels are the point cloud's\n");
    } else {
      measureRigClick(measureStart, x, y);
    }
    return;
  }
  // Rig clicks returned above, so this bounds check applies to a single frame's image only.
  if (event != cv::EVENT_LBUTTONDOWN || x < 0 || x >= kFrameWidth || y < 0 || y >= kFrameHeight) return;
  // The compared windows are read as A's of the same kind: B's original as A's original, B's
  // undistorted and the difference as A's undistorted.
  void *tag = *static_cast<const int *>(tagPointer) == comparedOriginalTag ? &originalTag
              : *static_cast<const int *>(tagPointer) >= comparedUndistortedTag ? &undistortedTag : tagPointer;
  activity = true;
  if (flags & cv::EVENT_FLAG_SHIFTKEY) {
    // The window's own tag goes to measureAt, which tells the compared windows apart.
    measureAt(*static_cast<const int *>(tagPointer), x, y);
    return;
  }
  if (!shown.damage.empty()) {
    printf("Frame %ld is damaged: %s\n", shown.number + 1, shown.damage.c_str());
    return;
  }
  printf("Frame %ld\n", shown.number + 1);
  onImageMouse(event, x, y, flags, tag);
  // Tag 0, the original window, is the raw image, section 2; the undistorted is section 0.
  if (comparing()) printComparedClick(x, y, *static_cast<const int *>(tag) == 0 ? 2 : 0, shown.frame.get());
  // Opened after the toolkit's event handling, not inside it.
  clickedPixel = {x, y, *static_cast<const int *>(tag) == 0 ? 2 : 0, -1};
}

// Declared ahead because the key callbacks below call it.
void takeAction(PlayerAction action, int key);

void onPlayerKeyboard(unsigned char key, int, int) { takeAction(actionForCharacter(key), key); }
// Special keys carry no character, so 0 is passed as the key.
void onPlayerSpecialKey(int key, int, int) { takeAction(actionForGlutSpecialKey(key), 0); }

void takeImageWindowKey(int code) { takeAction(actionForImageWindowKey(code), code); }

// Playing, every turn counts: the windows' events run without the image
// toolkit's wait.
bool eventsRunAtOnce() { return playState.playing && runToolkitEvents(); }

void serviceWindows() {
  // Image window keys go through takeImageWindowKey; eventsRunAtOnce lets the toolkit skip its
  // wait while playing.
  const ServedWindows served = serviceWindowEvents(takeImageWindowKey, eventsRunAtOnce);
  // Runs before a new click is taken, so a window closed and then clicked in the same turn opens
  // again.
  servicePixelHistory();
  if (clickedPixel.x >= 0) selectPixel(clickedPixel.x, clickedPixel.y, clickedPixel.section, clickedPixel.sensor);
  // Cleared after each turn, so a click is followed once.
  clickedPixel.x = -1;
  // Ctrl-C, SIGTERM and SIGHUP quit as Q does.
  if (served.windowGone || comparisonWindowClosed() || stopSignal) playState.quitting = true;
}

void exportMarkedRange() {
  // Both ends must be marked; they may be in either order, as the smaller is taken as the first.
  if (playState.rangeFirst < 0 || playState.rangeLast < 0) {
    printf("Mark the range first: B at its first frame, E at its last\n");
    return;
  }
  startRangeExport(std::min(playState.rangeFirst, playState.rangeLast), std::max(playState.rangeFirst, playState.rangeLast));
}

void saveFrameOnScreen() {
  std::string folder;
  if (rigPlaying()) {
    // A rig saves only once a frame is shown and readySaveFolder succeeds.
    if (shown.number >= 0 && readySaveFolder(folder)) saveRigFrame(folder, shown.number + 1);
    return;
  }
  if (!shown.damage.empty())
    printf("Not saved frame %ld: it is damaged: %s\n", shown.number + 1, shown.damage.c_str());
  else if (shown.number >= 0)
    saveShownFrame(shown.number + 1, *shown.frame);
  // B's frame is saved beside A's only when A's frame is whole.
  if (comparing() && shown.damage.empty() && shown.number >= 0 && readySaveFolder(folder))
    saveComparedFrame(folder, shown.number + 1, *shown.frame);
}

// A key's action on the play state, then the windows' part of it.
void takeAction(PlayerAction action, int key) {
  // applyAction changes the play state; result.work names the window-side job that follows.
  const ActionResult result = applyAction(playState, action, key);
  activity = activity || result.acted;
  switch (result.work) {
    case WindowWork::kNone: break;
    case WindowWork::kSaveFrame: saveFrameOnScreen(); break;
    case WindowWork::kPrintHelp: printPlayerKeyHelp(); break;
    case WindowWork::kExportRange: exportMarkedRange(); break;
    case WindowWork::kSayNoSuchFrame:
      // In a live source, a typed frame from 1 to firstKept is one already let go, not one not yet
      // come.
      if (playState.liveSource && result.typedFrame >= 1 && result.typedFrame <= playState.firstKept)
        printf("No frame %ld: let go; frames %ld to %ld are kept\n", result.typedFrame, playState.firstKept + 1,
               playState.frames);
      else
        printf("No frame %ld: the recording has %ld frame%s%s\n", result.typedFrame, playState.frames,
               playState.frames == 1 ? "" : "s", playState.framesFinal ? "" : " so far");
      break;
  }
}

}  // namespace

void runPlayback(int *argc, char **argv) {
  // The callbacks read an int through these pointers, so the tags are namespace-scope and outlive
  // the windows.
  createImageWindows(&originalTag, &undistortedTag);
  if (comparing()) {
    createComparisonWindows();
    cv::setMouseCallback(kComparedOriginalWindow, onPlayerImageMouse, &comparedOriginalTag);
    cv::setMouseCallback(kComparedUndistortedWindow, onPlayerImageMouse, &comparedUndistortedTag);
    cv::setMouseCallback(kDifferenceWindow, onPlayerImageMouse, &differenceTag);
  }
  cv::setMouseCallback(kOriginalWindow, onPlayerImageMouse, &originalTag);
  cv::setMouseCallback(kUndistortedWindow, onPlayerImageMouse, &undistortedTag);
  // The trackbar's creation would otherwise fire onSeek.
  settingTrackbar = true;
  // Created with a maximum of 2 and a minimum of 1; updateTitles sets the real maximum, never
  // below 2.
  cv::createTrackbar(kTrackbar, kOriginalWindow, nullptr, 2, onSeek);
  cv::setTrackbarMin(kTrackbar, kOriginalWindow, 1);
  settingTrackbar = false;
  // The trackbar takes its height from the window, not from the image.
  const int imageRows = rigPlaying() ? rigStripCount() * kRigStripRows : kFrameHeight;
  // Three times the image size; only the Original window, which carries the trackbar, gets its
  // extra rows.
  cv::resizeWindow(kOriginalWindow, 3 * kFrameWidth, 3 * imageRows + kTrackbarHeight);
  if (rigPlaying()) cv::resizeWindow(kUndistortedWindow, 3 * kFrameWidth, 3 * imageRows);
  CloudWindowSettings cloud;
  // The point cloud reads the undistorted images that showFrameImages refills for each frame.
  cloud.distance = &images.undistorted;
  cloud.color = &images.undistortedColor;
  cloud.view = &playState.view;
  if (rigPlaying()) cloud.points = &rigCloudPoints();
  cloud.calibration = &sensorCalibration();
  cloud.onKey = onPlayerKeyboard;
  cloud.onSpecialKey = onPlayerSpecialKey;
  // Closing the point cloud window ends the player.
  cloud.onClose = [] { playState.quitting = true; };
  createPointCloudWindow(argc, argv, cloud);
  printPlayerKeyHelp();
  Pacing pacing;
  startPacing(playState, pacing, playback.times, steadySeconds());
  int idleStepMs = kIdleStepMs;
  while (!playState.quitting) {
    // The index is followed first, so the frame count is current before the frame is clamped and
    // read.
    followIndex(playback, playState);
    if (comparing()) followComparison();
    if (rigPlaying()) followRig();
    if (liveRigRunning()) {
      watchLiveRig();
      playState.firstKept = liveRigFirstKept();
      // Live shows the newest frame; paused or stepped, never one before the first kept.
      if (playState.live) playState.frame = std::max(0L, playState.frames - 1);
      else playState.frame = std::max(playState.frame, playState.firstKept);
    }
    // Pulls the frame back when the frame count shrank below it.
    if (playState.frame >= playState.frames && playState.frames > 0) playState.frame = playState.frames - 1;
    showCurrentFrame();
    // Cleared before the events, so it reports this turn's events only.
    activity = false;
    serviceWindows();
    // Quitting ends the loop before any export step or advance.
    if (playState.quitting) break;
    exportRangeStep();
    // Live frames are chosen above, not by pacing.
    if (!playState.live) advancePlaying(playState, pacing, playback.times, steadySeconds());
    // Playing, the wait ends when the next frame is due; paused, it grows
    // while nothing happens, and a key or a window change ends it early.
    int waitMs;
    if (playState.live) {
      // Live frames come at the sensors' pace: looked for every step.
      waitMs = kServiceStepMs;
      idleStepMs = kIdleStepMs;
    } else if (playState.playing || rangeExportUnderWay()) {
      // Exporting while paused gives untilNext 0, so no wait slows the export.
      const double untilNext = playState.playing ? pacing.nextFrameAt - steadySeconds() : 0;
      // A frame due in 3.2 ms waits 4 ms; one due in 25 ms waits 10, so events are still serviced
      // between frames.
      waitMs = std::max(0, std::min(kServiceStepMs, (int)std::ceil(untilNext * 1000)));
      idleStepMs = kIdleStepMs;
    } else {
      // nextIdleStepMs lengthens the wait while nothing happens and shortens it on activity or
      // stale titles.
      idleStepMs = nextIdleStepMs(idleStepMs, activity || playState.titlesStale);
      waitMs = idleStepMs;
    }
    // A zero wait goes straight to the next turn.
    if (waitMs > 0) waitForWindowNews(waitMs);
  }
  // Stopped once the loop ends, however it ended.
  stopRangeExport();
}
