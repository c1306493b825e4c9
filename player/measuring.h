// Measuring on the undistorted image: Shift+click one pixel, then another,
// and the straight-line distance between their points in space is printed,
// the points taken by the same back-projection as the point exports.
#pragma once

#include <cstdint>

#include "pipeline/back_projection.h"

struct MeasureStart {
  bool set = false;
  long frame = 0;  // 1-based
  int x = 0, y = 0;
  SpacePoint at{};
};

// A Shift+click at undistorted pixel (x, y) of frame `frame` (1-based),
// whose distance is `distance`: the first of two starts a measure, the
// second ends it with the distance printed. A pixel without a distance has
// no point and starts or ends nothing.
void takeMeasureClick(MeasureStart &start, long frame, int x, int y, uint16_t distance);
