// --pose NAME=x,y,z,yaw,pitch,roll: a sensor's place on its rig, as every
// program that takes one reads it.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "pipeline/sensor_pose.h"

struct NamedPose {
  std::string name;
  SensorPose pose;
};

// The pose `value` gives; a usage error for a bad NAME, numbers that are no
// pose, or a NAME in `taken` already.
NamedPose poseOption(CommandLine &line, const std::string &value, const std::vector<NamedPose> &taken);

// The words of --pose in each program's --help.
extern const char kPoseHelp[];
