// Where a sensor sits on a rig: its position and rotation in the rig's
// frame, and its points placed there.
//
// The rig's frame has the axes of a sensor's own: x to the right, y up, z
// ahead. Position in the sensor's distance unit (the unit of its points);
// angles in degrees, applied to the sensor in this order: roll about its
// line of sight (z; positive turns +x toward +y), then pitch about x
// (positive raises +z toward +y), then yaw about the vertical (y; positive
// turns +z toward +x). So a rig point is R p + t with
// R = Ryaw * Rpitch * Rroll and t = (x, y, z).
#pragma once

#include <string>

#include "pipeline/back_projection.h"

struct SensorPose {
  double x = 0, y = 0, z = 0;
  double yaw = 0, pitch = 0, roll = 0;
};

inline bool operator==(const SensorPose &a, const SensorPose &b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.yaw == b.yaw && a.pitch == b.pitch && a.roll == b.roll;
}

struct PoseTransform {
  double rotation[3][3];
  double translation[3];
};

// Right angles give rotations of exact 0s and 1s, so a sensor turned by
// them places its points exactly.
PoseTransform poseTransform(const SensorPose &pose);
// A sensor's point in the rig's frame: computed in double, rounded once.
SpacePoint placePoint(const PoseTransform &transform, const SpacePoint &point);

// A position further out than this would place points beyond the largest
// float: no pose holds one.
const double kFarthestPosition = 1e38;
bool positionInRange(const SensorPose &pose);

// "x,y,z,yaw,pitch,roll": six finite numbers, the position within
// kFarthestPosition; false with `reason` otherwise.
bool parsePose(const std::string &text, SensorPose &pose, std::string &reason);
