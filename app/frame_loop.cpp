#include "app/frame_loop.h"

#include <algorithm>
#include <chrono>

#include "app/run_state.h"
#include "console/keyboard.h"
#include "console/recorder.h"
#include "app/receive_blocks.h"
#include "pipeline/color_map.h"
#include "app/frame_images.h"
#include "pipeline/remap.h"
#include "viewer/image_windows.h"
#include "viewer/point_cloud.h"
#include "viewer/redraw.h"
#include "platform/steady_time.h"
#include "pipeline/calibration.h"

LoopCounts loopCounts;

namespace {

RefreshTimes lastRefresh;
long long lastServiceAt = 0;
bool keyArrived = false;  // at the last service

}  // namespace

WaitOutcome waitForFrameOrEnd(SOCKET s) {
  int stepMs = kIdleStepMs;
  while (true) {
    const FrameProgress progress = takeQueuedFrameBytes(s, nowMs());
    if (progress == kFrameComplete) return kFrameArrived;
    if (progress == kLinkFailed) return kLinkBroken;
    serviceWindows();
    if (!running) return kRunEnded;
    // While the sensor is silent the windows are still served, less often while nothing happens.
    stepMs = nextIdleStepMs(stepMs, keyArrived);
    waitReadable(s, stepMs);
  }
}

void processFrame() {
  decodeFrame();
  remapNonZero(frameImages.rawDistance, frameImages.mapX, frameImages.mapY,
               frameImages.undistortedDistance);
  colorizeImage(frameImages.undistortedDistance, frameImages.undistortedColor);
  if (recording) writeFrameRecord();
  loopCounts.processed++;
}

void presentFrame() {
  showImages(frameImages.rawColor, frameImages.undistortedColor, frameImages.rawDistance,
             frameImages.undistortedDistance);
  requestPointCloudRedraw();
  serviceWindows();
}

void createViewerPointCloud(int *argc, char **argv) {
  CloudWindowSettings cloud;
  cloud.distance = &frameImages.undistortedDistance;
  cloud.color = &frameImages.undistortedColor;
  cloud.view = &viewState;
  cloud.calibration = &sensorCalibration();
  cloud.onKey = onKeyboard;
  cloud.onClose = [] { running = 0; };
  createPointCloudWindow(argc, argv, cloud);
}

namespace {

// Special keys (arrows, Home, function keys) come as codes above 0xFF,
// whose low byte could pass for a letter: only characters are keys here.
void takeImageWindowKey(int key) {
  if (key <= 0xFF && running) onKeyboard((unsigned char)key, 0, 0);
}

}  // namespace

void serviceWindows() {
  const ServedWindows served = serviceWindowEvents(takeImageWindowKey, nullptr);
  keyArrived = served.keyArrived;
  // Closing an image window, or a window destroyed by another program, ends
  // the run the way Q does.
  if (served.windowGone) running = 0;
  lastServiceAt = nowMs();
}

void runFrameLoop(SOCKET s, void (*present)()) {
  startFrameReceiver(nowMs());
  while (running) {
    if (waitForFrameOrEnd(s) != kFrameArrived) break;
    processFrame();
    beginNextFrame();
    const bool newerFrameWaiting = takeQueuedFrameBytes(s, nowMs()) == kFrameComplete;
    if (presentDue(newerFrameWaiting, nowMs(), lastRefresh)) {
      lastRefresh.startedAtMs = nowMs();
      present();
      lastRefresh.endedAtMs = nowMs();
      loopCounts.presented++;
    } else if (nowMs() - lastServiceAt >= kServiceIntervalMs) {
      serviceWindows();
    }
  }
}
