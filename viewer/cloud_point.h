#pragma once

#include <cstdint>

#include "pipeline/back_projection.h"

struct CloudPoint {
  float x, y, z;
  float red, green, blue;
};

// The point as the point-cloud window draws it: vertical axis stretched by
// 3, shifted so the sensor sits at (0, 0, -100). `bgr` is the pixel's colour.
CloudPoint cloudPoint(const Calibration &calibration, int row, int column, uint16_t distance, const uint8_t *bgr);
