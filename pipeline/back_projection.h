// The calibration's back-projection of an undistorted pixel to a 3-D point.
#pragma once

#include <cstdint>

struct Calibration;

// Pixel (row, column) of the undistorted distance image on its ray: the
// point is (slopeX * depth, slopeY * depth, depth) in the sensor's unit,
// with the sensor at the origin looking along +z and `distance` taken as
// the straight-line range.
struct RayPoint {
  float slopeX, slopeY, depth;
};
RayPoint rayPoint(const Calibration &calibration, int row, int column, uint16_t distance);

// The point itself: (slopeX * depth, slopeY * depth, depth), no vertical
// stretch, as the exports and the Python module give it.
struct SpacePoint {
  float x, y, z;
};
SpacePoint spacePoint(const Calibration &calibration, int row, int column, uint16_t distance);
