/*
 * Opens the viewer's image and point-cloud windows over the scene frame for the window benchmarks,
 * once per process. It then processes and presents one frame and waits 30 ms for keys, so the
 * windows are drawn before any timing. The flag is set only after all of this, and later calls
 * return true at once.
 */
#include "bench/bench_windows.h"

#include <cstdlib>

#include <opencv2/highgui.hpp>

#include "app/frame_loop.h"
#include "bench/scene_frame.h"
#include "viewer/image_windows.h"

bool openBenchWindows() {
  static bool open = false;
  if (open) return true;
  if (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == '\0') return false;
  loadSceneFrame();
  static int originalTag = 0, undistortedTag = 1;
  createImageWindows(&originalTag, &undistortedTag);
  static int argc = 1;
  static char name[] = "rangeview_bench";
  static char *argv[] = {name, nullptr};
  createViewerPointCloud(&argc, argv);
  processFrame();
  presentFrame();
  cv::waitKey(30);
  open = true;
  return true;
}
