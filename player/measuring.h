// Measuring on the undistorted image: Shift+click one pixel, then another
// of the same recording, and the straight-line distance between their
// points in space is printed, the points taken by the same back-projection
// as the point exports.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/back_projection.h"
#include "pipeline/sensor_pose.h"

struct MeasureStart {
  bool set = false;
  std::string frame;  // "frame 7", or with two recordings "B frame 7"
  std::string recording;  // "" alone, else "A" or "B"
  int x = 0, y = 0;
  SpacePoint at{};
};

// A Shift+click at undistorted pixel (x, y) of frame `frame` (1-based) of
// `recording` ("" when the player shows one, else "A" or "B"), whose
// distance is `distance`: the first of two starts a measure, the second
// ends it with the distance printed. A pixel without a distance has no
// point and starts or ends nothing; a second pixel in the other recording
// ends nothing either, since the two lie in different frames of space.
// In a rig, `placed` is the sensor's pose: its points lie in the rig's
// space, where two pixels of any sensors may be measured.
void takeMeasureClick(MeasureStart &start, const std::string &recording, long frame, int x, int y, uint16_t distance,
                      const PoseTransform *placed = nullptr);
