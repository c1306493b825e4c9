#include "player/playback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <GL/freeglut.h>
#include <opencv2/highgui.hpp>

#include "app/run_state.h"
#include "device/platform_files.h"
#include "pipeline/color_map.h"
#include "pipeline/frame_images.h"
#include "player/play_state.h"
#include "tools/command_line.h"
#include "tools/frame_files.h"
#include "tools/stop_signals.h"
#include "tools/whole_file.h"
#include "viewer/image_windows.h"
#include "viewer/point_cloud.h"
#include "viewer/redraw.h"
#include "viewer/window_watch.h"

Playback playback;
PlayState playState;

namespace {

const char kTrackbar[] = "Frame";
const int kTrackbarHeight = 25;
const int kServiceStepMs = 10;

RecordFrame shown;         // the frame on screen, as the file holds it
long shownFrame = -1;
long trackbarMax = -1;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sayFault(long line, const std::string &error, long wholeFrames) {
  if (playback.faultSaid) return;
  playback.faultSaid = true;
  fprintf(stderr, "rangeview-play: %s:%ld: %s; playing the %ld whole frame%s before it\n",
          printable(playback.path).c_str(), line, error.c_str(), wholeFrames, wholeFrames == 1 ? "" : "s");
}

// What the index knows now: more frames, its end, or damage past the last
// whole frame.
void followIndex() {
  if (playState.framesFinal) return;
  const long indexed = (long)indexedFrames(playback.index);
  if (indexed != playState.frames) playState.frames = indexed, playState.titlesStale = true;
  bool complete, broken;
  {
    std::lock_guard<std::mutex> lock(playback.index.guard);
    complete = playback.index.complete;
    broken = playback.index.broken;
  }
  if (!complete) return;
  playState.framesFinal = true;
  playState.titlesStale = true;
  if (!playback.index.readError.empty()) {
    sayFault(0, playback.index.readError, playState.frames);
    return;
  }
  long line;
  std::string error;
  if (broken && describeBrokenTail(playback.file, playback.index, &line, error)) sayFault(line, error, playState.frames);
}

// The frame into the viewer's images, as the live viewer has them for it:
// the raw section is rawDistance (mirrored like the screen), the distance
// section the undistorted distances.
bool loadFrame(long i) {
  long line = 0;
  std::string error;
  if (!readIndexedFrame(playback.file, playback.index, (size_t)i, shown, &line, error)) {
    // A value the index does not look at is damaged: the frames end here.
    sayFault(line, error, i);
    playState.frames = i;
    playState.framesFinal = true;
    playState.titlesStale = true;
    return false;
  }
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++) {
      frameImages.rawDistance.at<uint16_t>(r, c) = shown.raw[r][c];
      frameImages.undistortedDistance.at<uint16_t>(r, c) = shown.distance[r][c];
    }
  colorizeImage(frameImages.rawDistance, frameImages.rawColor);
  colorizeImage(frameImages.undistortedDistance, frameImages.undistortedColor);
  return true;
}

std::string stateText() {
  char text[160];
  snprintf(text, sizeof(text), " - frame %ld/%ld%s, %s at %g fps%s", playState.frame + 1, playState.frames,
           playState.framesFinal ? "" : "+", playState.playing ? "playing" : "paused", playState.fps,
           playState.loop ? ", loop" : "");
  return text;
}

void updateTitles() {
  const std::string state = stateText();
  cv::setWindowTitle(kOriginalWindow, kOriginalWindow + state);
  cv::setWindowTitle(kUndistortedWindow, kUndistortedWindow + state);
  if (pointCloudWindowOpen()) glutSetWindowTitle(("Point Cloud" + state).c_str());
  const long wanted = std::max(1L, playState.frames - 1);
  if (wanted != trackbarMax) {
    cv::setTrackbarMax(kTrackbar, kOriginalWindow, (int)wanted);
    trackbarMax = wanted;
  }
  if (cv::getTrackbarPos(kTrackbar, kOriginalWindow) != playState.frame)
    cv::setTrackbarPos(kTrackbar, kOriginalWindow, (int)playState.frame);
  playState.titlesStale = false;
}

void showCurrentFrame() {
  if (playState.frame != shownFrame) {
    if (!loadFrame(playState.frame)) {
      playState.frame = std::max(0L, playState.frames - 1);
      playState.playing = false;
      if (playState.frame == shownFrame || !loadFrame(playState.frame)) return;
    }
    shownFrame = playState.frame;
    showImages();
    requestPointCloudRedraw();
    playState.titlesStale = true;
  }
  if (playState.titlesStale) updateTitles();
}

void onSeek(int position, void *) {
  if (position == playState.frame || position < 0 || position >= playState.frames) return;
  playState.frame = position;
  playState.playing = false;
  playState.titlesStale = true;
}

void onPlayerImageMouse(int event, int x, int y, int flags, void *tag) {
  if (event == cv::EVENT_LBUTTONDOWN && x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight)
    printf("Frame %ld\n", shownFrame + 1);
  onImageMouse(event, x, y, flags, tag);
}

void onPlayerKeyboard(unsigned char key, int, int) { applyAction(actionForCharacter(key)); }
void onPlayerSpecialKey(int key, int, int) { applyAction(actionForGlutSpecialKey(key)); }

// S: the frame on screen as rangeview-export writes it, in a folder named
// after the recording beside it; nothing is replaced.
void saveShownFrame() {
  const std::filesystem::path record = std::filesystem::u8path(playback.path);
  std::filesystem::path folder = record.parent_path() / record.stem();
  if (folder == record) folder += "_frames";
  FrameFileFormats formats;
  formats.outDir = folder.u8string();
  formats.png = formats.ply = true;
  std::string reason;
  OutputFolder made = makeOutputFolder(formats.outDir, reason);
  if (!reason.empty()) {
    printf("Cannot save frame %ld: cannot create %s: %s\n", shownFrame + 1, printable(formats.outDir).c_str(),
           reason.c_str());
    return;
  }
  std::string failed;
  const std::vector<Output> outputs = frameOutputs(formats, shownFrame + 1, shown, failed);
  int written = 0;
  for (const Output &output : outputs) {
    if (writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), false, reason)) {
      printf("Saved %s\n", printable(output.path).c_str());
      written++;
    } else {
      printf("Not saved %s: %s\n", printable(output.path).c_str(), reason.c_str());
    }
  }
  if (written > 0) made.madeHere = false;  // the folder stays with what was saved
}

}  // namespace

void applyAction(PlayerAction action) {
  const long last = std::max(0L, playState.frames - 1);
  switch (action) {
    case kTogglePlay:
      playState.playing = !playState.playing;
      if (playState.playing && playState.frame >= last && playState.framesFinal) playState.frame = 0;
      break;
    case kStepForward: playState.playing = false, playState.frame = std::min(last, playState.frame + 1); break;
    case kStepBack: playState.playing = false, playState.frame = std::max(0L, playState.frame - 1); break;
    case kFirstFrame: playState.frame = 0; break;
    case kLastFrame: playState.frame = last; break;
    case kSlower: playState.fps = std::max(kSlowestFps, playState.fps / 2); break;
    case kFaster: playState.fps = std::min(kFastestFps, playState.fps * 2); break;
    case kToggleLoop: playState.loop = !playState.loop; break;
    case kSaveFrame: saveShownFrame(); break;
    case kPrintHelp: printPlayerKeyHelp(); break;
    case kQuitPlayer: running = 0; break;
    case kViewChanged: requestPointCloudRedraw(); break;
    case kNoAction: return;
  }
  playState.titlesStale = true;
}

bool openPlayback(const std::string &path) {
  playback.path = path;
  if (!playback.file.open(path)) {
    // A pipe or a device has no positions to seek to; said at once rather
    // than waited on.
    fprintf(stderr, "rangeview-play: cannot read %s: %s\n", printable(path).c_str(),
            errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno));
    return false;
  }
  playback.indexer = std::thread([] { buildFrameIndex(playback.file, playback.index); });
  return true;
}

bool waitForFrame(long frame) {
  while (true) {
    followIndex();
    if (playState.frames > frame) return true;
    if (playState.framesFinal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (playState.frames == 0)
    fprintf(stderr, "rangeview-play: %s holds no whole frame\n", printable(playback.path).c_str());
  else
    fprintf(stderr, "rangeview-play: no frame %ld: the file has %ld frames\n", frame + 1, playState.frames);
  return false;
}

void closePlayback() {
  playback.index.cancel = true;
  if (playback.indexer.joinable()) playback.indexer.join();
  playback.file.close();
}

void runPlayback(int *argc, char **argv) {
  static int originalTag = 0, undistortedTag = 1;
  createImageWindows(&originalTag, &undistortedTag);
  cv::setMouseCallback(kOriginalWindow, onPlayerImageMouse, &originalTag);
  cv::setMouseCallback(kUndistortedWindow, onPlayerImageMouse, &undistortedTag);
  cv::createTrackbar(kTrackbar, kOriginalWindow, nullptr, 1, onSeek);
  // The trackbar takes its height from the window, not from the image.
  cv::resizeWindow(kOriginalWindow, 3 * kFrameWidth, 3 * kFrameHeight + kTrackbarHeight);
  createPointCloudWindow(argc, argv);
  glutKeyboardFunc(onPlayerKeyboard);
  glutSpecialFunc(onPlayerSpecialKey);
  printPlayerKeyHelp();
  double nextFrameAt = nowSeconds();
  while (running) {
    followIndex();
    if (playState.frame >= playState.frames && playState.frames > 0) playState.frame = playState.frames - 1;
    showCurrentFrame();
    // Serve the windows until the next frame is due, in short steps.
    glutMainLoopEvent();
    const double untilNext = playState.playing ? nextFrameAt - nowSeconds() : kServiceStepMs / 1000.0;
    const int waitMs = std::max(1, std::min(kServiceStepMs, (int)std::ceil(untilNext * 1000)));
    applyAction(actionForImageWindowKey(cv::waitKeyEx(waitMs)));
    // Ctrl-C, SIGTERM and SIGHUP quit as Q does.
    if (imageWindowClosed() || watchedWindowDestroyed() || stopSignal) running = 0;
    if (!playState.playing) {
      nextFrameAt = nowSeconds();
      continue;
    }
    if (nowSeconds() < nextFrameAt) continue;
    // Every frame is shown: a slow screen plays slower, it never skips.
    nextFrameAt = std::max(nextFrameAt + 1.0 / playState.fps, nowSeconds() - 1.0 / playState.fps);
    if (playState.frame + 1 < playState.frames) {
      playState.frame++;
    } else if (playState.framesFinal && playState.loop) {
      playState.frame = 0;
    } else if (playState.framesFinal) {
      playState.playing = false;
      playState.titlesStale = true;
    }
  }
}
