#pragma once

#include <cstdint>
#include <vector>

#include "viewer/cloud_point.h"

namespace cv {
class Mat;
}

struct Calibration;
struct ViewState;

// What the "Point Cloud" window is made with, all of it the caller's: the
// undistorted distances (16-bit) whose points it draws in the colours of
// `color` (BGR), both read at each redraw, through the lens `calibration`;
// the view it draws them in, which the pointer turns and zooms; what a key
// typed in it does; and what its closing does (the caller ends its run as Q
// does).
struct CloudWindowSettings {
  const cv::Mat *distance = nullptr;
  const cv::Mat *color = nullptr;
  // Given: points made by the caller (several sensors placed on a rig),
  // drawn instead of `distance`'s, read at each redraw.
  const std::vector<CloudPoint> *points = nullptr;
  const Calibration *calibration = nullptr;
  ViewState *view = nullptr;
  void (*onKey)(unsigned char key, int x, int y) = nullptr;
  void (*onSpecialKey)(int key, int x, int y) = nullptr;  // arrows, Home ...; null: none taken
  void (*onClose)() = nullptr;
};

// Initialises freeglut, creates the window and registers its callbacks:
// the caller's keys, and the mouse that turns and zooms the view.
void createPointCloudWindow(int *argc, char **argv, const CloudWindowSettings &settings);
void renderPointCloud();
void onReshape(int width, int height);
void onPointCloudClose();
// Whether the window is still there to be redrawn.
bool pointCloudWindowOpen();

// A second set of undistorted distances, row by row (null rows: none),
// drawn in grey after the frame's own points: the player's compared
// recording.
void setComparedCloud(const uint16_t *(*distanceRow)(int row));
