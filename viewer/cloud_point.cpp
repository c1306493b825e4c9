/*
 * Turns one pixel's distance into a drawn point: the ray's slopes times its depth, y stretched by
 * 3, z shifted by -100, and the BGR bytes reordered as red, green, blue in 0 to 1.
 */
#include "viewer/cloud_point.h"

CloudPoint cloudPoint(const Calibration &calibration, int row, int column, uint16_t distance, const uint8_t *bgr) {
  const RayPoint ray = rayPoint(calibration, row, column, distance);
  CloudPoint point;
  point.x = ray.slopeX * ray.depth;
  point.y = (ray.slopeY * ray.depth) * 3.0f;
  point.z = ray.depth - 100.0f;
  point.red = (float)(bgr[2] / 255.0);
  point.green = (float)(bgr[1] / 255.0);
  point.blue = (float)(bgr[0] / 255.0);
  return point;
}
