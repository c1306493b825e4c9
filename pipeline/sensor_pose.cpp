/*
 * Turns a position plus yaw, pitch and roll in degrees into a rotation and translation, places
 * points with them, and parses poses from text. poseTransform builds the rotation as yaw × pitch ×
 * roll. placePoint therefore applies roll about z first, then pitch about x, then yaw about y, and
 * then adds the position.
 */
#include "pipeline/sensor_pose.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

const double kPi = 3.14159265358979323846;

// sin and cos of an angle in degrees, exact at every multiple of 90: the
// angle is taken to within 45 degrees of a right angle first.
void sinCosDegrees(double degrees, double &sine, double &cosine) {
  // For example, 270 degrees gives turns 3 and rest 0, so case 3 yields sine −1 and cosine 0
  // exactly. −90 gives turns −1 and an fmod of −1, and (−1 + 4) % 4 = 3 selects the same case. 100
  // gives turns 1 and a rest of 10 degrees, so sine is cos 10° and cosine is −sin 10°.
  const double turns = std::nearbyint(degrees / 90.0);
  const double rest = (degrees - 90.0 * turns) * (kPi / 180.0);
  const double s = rest == 0 ? 0.0 : std::sin(rest), c = rest == 0 ? 1.0 : std::cos(rest);
  switch (((long long)std::fmod(turns, 4.0) + 4) % 4) {
    case 0: sine = s, cosine = c; break;
    case 1: sine = c, cosine = -s; break;
    case 2: sine = -s, cosine = -c; break;
    default: sine = -c, cosine = s; break;
  }
}

void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

}  // namespace

// For example, yaw 90 alone sends the sensor's +z to +x, because the yaw matrix times (0, 0, 1) is
// (sy, 0, cy) = (1, 0, 0).
PoseTransform poseTransform(const SensorPose &pose) {
  double sy, cy, sp, cp, sr, cr;
  sinCosDegrees(pose.yaw, sy, cy);
  sinCosDegrees(pose.pitch, sp, cp);
  sinCosDegrees(pose.roll, sr, cr);
  const double yaw[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const double pitch[3][3] = {{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
  const double roll[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
  double yawPitch[3][3];
  multiply(yaw, pitch, yawPitch);
  PoseTransform transform;
  multiply(yawPitch, roll, transform.rotation);
  transform.translation[0] = pose.x;
  transform.translation[1] = pose.y;
  transform.translation[2] = pose.z;
  return transform;
}

SpacePoint placePoint(const PoseTransform &transform, const SpacePoint &point) {
  // The point is computed in double and rounded to float only at the end.
  const double p[3] = {point.x, point.y, point.z};
  double placed[3];
  for (int r = 0; r < 3; r++) {
    const double *row = transform.rotation[r];
    placed[r] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + transform.translation[r];
  }
  return {(float)placed[0], (float)placed[1], (float)placed[2]};
}

bool parsePose(const std::string &text, SensorPose &pose, std::string &reason) {
  // Expects exactly six comma-separated numbers and nothing else, such as "0,0,1.5,90,0,0". Each
  // field is stored as soon as it is parsed, so after a failure pose may hold some new values.
  double *const fields[] = {&pose.x, &pose.y, &pose.z, &pose.yaw, &pose.pitch, &pose.roll};
  const char *at = text.c_str();
  for (int i = 0; i < 6; i++) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(at, &end);
    // strtod also takes leading blanks, "inf" and "nan": none is a position.
    if (end == at || *at == ' ' || *at == '\t' || errno == ERANGE || !std::isfinite(value)) {
      reason = "six numbers x,y,z,yaw,pitch,roll are needed";
      return false;
    }
    *fields[i] = value;
    at = end;
    // The comma after each of the first five numbers is consumed here, and a missing comma fails.
    if (i < 5 && *at++ != ',') {
      reason = "six numbers x,y,z,yaw,pitch,roll are needed";
      return false;
    }
  }
  // Anything after the sixth number fails, even a trailing blank.
  if (*at != '\0') {
    reason = "six numbers x,y,z,yaw,pitch,roll are needed";
    return false;
  }
  if (!positionInRange(pose)) {
    reason = "a position beyond 1e38 places no point";
    return false;
  }
  return true;
}

// Each coordinate's magnitude must be at most kFarthestPosition. The angles are not bounded, since
// sinCosDegrees folds any finite angle.
bool positionInRange(const SensorPose &pose) {
  return std::fabs(pose.x) <= kFarthestPosition && std::fabs(pose.y) <= kFarthestPosition &&
         std::fabs(pose.z) <= kFarthestPosition;
}
