#include "pipeline/back_projection.h"

#include <cmath>

#include "pipeline/calibration.h"

// Each step keeps the precision it has on screen: the ray slopes are
// divided in double and rounded to float, the range-to-depth quotient is
// float, its root is taken in double.
RayPoint rayPoint(const Calibration &calibration, int row, int column, uint16_t distance) {
  const double fx = calibration.cameraMatrix.at<double>(0, 0);
  const double fy = calibration.cameraMatrix.at<double>(1, 1);
  const float d = (float)distance;
  RayPoint ray;
  ray.slopeX = (float)((double)(calibration.principalX - (float)column) / fx);
  ray.slopeY = (float)((double)(calibration.principalY - (float)row) / fy);
  const float q = (d * d) / ((ray.slopeY * ray.slopeY + 1.0f) + ray.slopeX * ray.slopeX);
  ray.depth = (float)std::sqrt((double)q);
  return ray;
}

SpacePoint spacePoint(const Calibration &calibration, int row, int column, uint16_t distance) {
  const RayPoint ray = rayPoint(calibration, row, column, distance);
  return {ray.slopeX * ray.depth, ray.slopeY * ray.depth, ray.depth};
}
