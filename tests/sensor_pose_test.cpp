#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pipeline/sensor_pose.h"

namespace {

// Worked by hand from the axes: x right, y up, z ahead; roll, then pitch,
// then yaw. Right angles place points exactly, whichever way they are said.
TEST(SensorPose, RightAnglesPlacePointsExactlyInTheirOrder) {
  const struct {
    SensorPose pose;
    SpacePoint in, out;
  } cases[] = {
      {{}, {1.5f, -2, 3}, {1.5f, -2, 3}},
      {{10, -20, 30.25, 0, 0, 0}, {1, 2, 3}, {11, -18, 33.25f}},
      {{0, 0, 0, 90, 0, 0}, {1, 2, 3}, {3, 2, -1}},     // yaw: ahead turns to the right
      {{0, 0, 0, -270, 0, 0}, {1, 2, 3}, {3, 2, -1}},
      {{0, 0, 0, 450, 0, 0}, {1, 2, 3}, {3, 2, -1}},
      {{0, 0, 0, 180, 0, 0}, {1, 2, 3}, {-1, 2, -3}},
      {{0, 0, 0, 0, 90, 0}, {0, 0, 1}, {0, 1, 0}},      // pitch: ahead turns up
      {{0, 0, 0, 0, 90, 0}, {0, 1, 0}, {0, 0, -1}},
      {{0, 0, 0, 0, 0, 90}, {1, 0, 0}, {0, 1, 0}},      // roll: right turns up
      {{0, 0, 0, 90, 90, 0}, {0, 0, 1}, {0, 1, 0}},     // pitch first: up stays up under yaw
      {{0, 0, 0, 90, 90, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 0, 0, 90, 0, 90}, {1, 0, 0}, {0, 1, 0}},     // roll first: up stays up under yaw
      {{0, 0, 0, 90, 0, 90}, {0, 1, 0}, {0, 0, 1}},
      {{100, 0, -50, -90, 0, 0}, {0.1f, 0.2f, 250}, {100 - 250.0f, 0.2f, 0.1f - 50}},
  };
  for (const auto &c : cases) {
    const SpacePoint placed = placePoint(poseTransform(c.pose), c.in);
    SCOPED_TRACE(testing::Message() << "yaw " << c.pose.yaw << " pitch " << c.pose.pitch << " roll " << c.pose.roll);
    EXPECT_EQ(placed.x, c.out.x);
    EXPECT_EQ(placed.y, c.out.y);
    EXPECT_EQ(placed.z, c.out.z);
  }
}

TEST(SensorPose, AnyAngleTurnsByItsSineAndCosine) {
  const double kPi = 3.14159265358979323846;
  const SpacePoint placed = placePoint(poseTransform({0, 0, 0, 30, 0, 0}), {0, 0, 200});
  EXPECT_FLOAT_EQ(placed.x, (float)(200 * std::sin(kPi / 6)));
  EXPECT_EQ(placed.y, 0.0f);
  EXPECT_FLOAT_EQ(placed.z, (float)(200 * std::cos(kPi / 6)));
  const SpacePoint tilted = placePoint(poseTransform({0, 0, 0, 0, -45, 0}), {0, 0, 100});
  EXPECT_FLOAT_EQ(tilted.y, (float)(-100 / std::sqrt(2.0)));
  EXPECT_FLOAT_EQ(tilted.z, (float)(100 / std::sqrt(2.0)));
}

TEST(SensorPose, OnlySixFiniteNumbersAreAPose) {
  SensorPose pose;
  std::string reason;
  ASSERT_TRUE(parsePose("1,-2.5,3e2,90,-45,0.5", pose, reason)) << reason;
  EXPECT_EQ(pose, (SensorPose{1, -2.5, 300, 90, -45, 0.5}));
  for (const char *bad : {"", "1,2,3,4,5", "1,2,3,4,5,6,7", "1,2,3,4,5,x", "1,2,3,4,5,6 ", " 1,2,3,4,5,6",
                          "1,,3,4,5,6", "nan,2,3,4,5,6", "1,2,3,inf,5,6", "1,2,3,4,5,1e999", "1;2;3;4;5;6"}) {
    EXPECT_FALSE(parsePose(bad, pose, reason)) << bad;
    EXPECT_EQ(reason, "six numbers x,y,z,yaw,pitch,roll are needed");
  }
  // A position past 1e38 would place points beyond the largest float; angles may be any finite number.
  for (const char *far : {"1e39,0,0,0,0,0", "0,-2e38,0,0,0,0", "0,0,1e300,0,0,0"}) {
    EXPECT_FALSE(parsePose(far, pose, reason)) << far;
    EXPECT_EQ(reason, "a position beyond 1e38 places no point");
  }
  ASSERT_TRUE(parsePose("1e38,-1e38,0,7200,-1e300,0", pose, reason)) << reason;
  const SpacePoint placed = placePoint(poseTransform(pose), SpacePoint{65535, 65535, 65535});
  EXPECT_TRUE(std::isfinite(placed.x) && std::isfinite(placed.y) && std::isfinite(placed.z));
}

}  // namespace
