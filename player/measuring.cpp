/*
 * Turns Shift+clicks into measures: the first pixel with a distance is back-projected, placed by
 * the pose if given, and kept in MeasureStart, and the second prints its point and the
 * straight-line distance to the first, then clears the start.
 */
#include "player/measuring.h"
#include "pipeline/calibration.h"

#include <cmath>
#include <cstdio>

void takeMeasureClick(MeasureStart &start, const std::string &recording, long frame, int x, int y, uint16_t distance,
                      const PoseTransform *placed) {
  const std::string frameText = (recording.empty() ? "" : recording + " ") + "frame " + std::to_string(frame);
  // Refused only without a pose; the start is kept, so a click in its own recording can still end
  // the measure.
  if (start.set && start.recording != recording && placed == nullptr) {
    printf("Measure: the first pixel is in %s; Shift+click the second in %s too\n", start.frame.c_str(),
           start.recording.c_str());
    return;
  }
  if (distance == 0) {
    printf("Measure: no distance at (%d, %d) of %s, so no point there\n", x, y, frameText.c_str());
    return;
  }
  // Row before column: y goes in ahead of x.
  SpacePoint at = spacePoint(sensorCalibration(), y, x, distance);
  if (placed != nullptr) at = placePoint(*placed, at);
  if (!start.set) {
    start = {true, frameText, recording, x, y, at};
    printf("Measure from (%d, %d) of %s: point (%g, %g, %g); Shift+click the second pixel\n", x, y, frameText.c_str(),
           (double)at.x, (double)at.y, (double)at.z);
    return;
  }
  // From (0, 0, 0) to (3, 4, 0) this gives 5.000.
  const double dx = (double)at.x - (double)start.at.x, dy = (double)at.y - (double)start.at.y,
               dz = (double)at.z - (double)start.at.z;
  printf("Measure to (%d, %d) of %s: point (%g, %g, %g); 3-D distance from (%d, %d) of %s: %.3f\n", x, y,
         frameText.c_str(), (double)at.x, (double)at.y, (double)at.z, start.x, start.y, start.frame.c_str(),
         std::sqrt(dx * dx + dy * dy + dz * dz));
  // Cleared, so the next click starts a new measure.
  start.set = false;
}
