#include "app/frame_loop.h"

#include <chrono>

#include <GL/freeglut.h>
#include <opencv2/highgui.hpp>

#include "app/run_state.h"
#include "console/keyboard.h"
#include "console/recorder.h"
#include "device/frame_receiver.h"
#include "pipeline/color_map.h"
#include "pipeline/frame_images.h"
#include "pipeline/remap.h"
#include "viewer/image_windows.h"
#include "viewer/redraw.h"

LoopCounts loopCounts;

namespace {

long long lastPresentAt = 0;
long long lastServiceAt = 0;

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WaitOutcome waitForFrameOrEnd(SOCKET s) {
  while (true) {
    const FrameProgress progress = takeQueuedFrameBytes(s, nowMs());
    if (progress == kFrameComplete) return kFrameArrived;
    if (progress == kLinkFailed) return kLinkBroken;
    serviceWindows();
    if (!running) return kRunEnded;
    waitReadable(s, kIdleStepMs);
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
  showImages();
  requestPointCloudRedraw();
  serviceWindows();
  lastPresentAt = nowMs();
  loopCounts.presented++;
}

void serviceWindows() {
  glutMainLoopEvent();
  const int key = cv::waitKey(1);
  if (key != -1) onKeyboard((unsigned char)(key & 0xFF), 0, 0);
  // Closing an image window ends the run the way Q does.
  if (imageWindowClosed()) running = 0;
  lastServiceAt = nowMs();
}

void runFrameLoop(SOCKET s) {
  startFrameReceiver(nowMs());
  while (running) {
    if (waitForFrameOrEnd(s) != kFrameArrived) break;
    processFrame();
    beginNextFrame();
    const bool nextFrameWaiting = takeQueuedFrameBytes(s, nowMs()) == kFrameComplete;
    if (!nextFrameWaiting || nowMs() - lastPresentAt >= kPresentIntervalMs) {
      presentFrame();
    } else if (nowMs() - lastServiceAt >= kServiceIntervalMs) {
      serviceWindows();
    }
  }
}
