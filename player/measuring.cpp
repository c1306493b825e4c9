#include "player/measuring.h"

#include <cmath>
#include <cstdio>

void takeMeasureClick(MeasureStart &start, long frame, int x, int y, uint16_t distance) {
  if (distance == 0) {
    printf("Measure: no distance at (%d, %d) of frame %ld, so no point there\n", x, y, frame);
    return;
  }
  const SpacePoint at = spacePoint(y, x, distance);
  if (!start.set) {
    start = {true, frame, x, y, at};
    printf("Measure from (%d, %d) of frame %ld: point (%g, %g, %g); Shift+click the second pixel\n", x, y, frame,
           (double)at.x, (double)at.y, (double)at.z);
    return;
  }
  const double dx = (double)at.x - (double)start.at.x, dy = (double)at.y - (double)start.at.y,
               dz = (double)at.z - (double)start.at.z;
  printf("Measure to (%d, %d) of frame %ld: point (%g, %g, %g); 3-D distance from (%d, %d) of frame %ld: %.3f\n", x,
         y, frame, (double)at.x, (double)at.y, (double)at.z, start.x, start.y, start.frame,
         std::sqrt(dx * dx + dy * dy + dz * dz));
  start.set = false;
}
