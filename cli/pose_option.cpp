/*
 * Parses one --pose value, NAME=X,Y,Z,YAW,PITCH,ROLL, into a named sensor pose. It refuses a bad
 * name, a name already given, or numbers that parsePose rejects. kPoseHelp holds the matching help
 * text.
 */
#include "cli/pose_option.h"

#include "record/record_naming.h"

const char kPoseHelp[] =
    "  --pose NAME=X,Y,Z,YAW,PITCH,ROLL\n"
    "                 sensor NAME's place on the rig: its position X, Y, Z in the sensor's distance\n"
    "                 unit and its turn in degrees, in the rig's axes (x right, y up, z ahead): ROLL\n"
    "                 about its line of sight (+x toward +y), then PITCH about x (+z toward +y), then\n"
    "                 YAW about the vertical (+z toward +x).\n";

NamedPose poseOption(CommandLine &line, const std::string &value, const std::vector<NamedPose> &taken) {
  NamedPose named;
  const size_t equals = value.find('=');
  // Without an '=', the name taken is empty.
  named.name = value.substr(0, equals == std::string::npos ? 0 : equals);
  if (!isSensorName(named.name))
    usageError(line, "--pose takes NAME=X,Y,Z,YAW,PITCH,ROLL, NAME a sensor's, not '%s'", value.c_str());
  // Duplicates are found by a linear scan of the poses already taken, in command-line order.
  for (const NamedPose &other : taken)
    if (other.name == named.name) usageError(line, "--pose %s is given twice", named.name.c_str());
  std::string reason;
  // Everything after the first '=' goes to parsePose, so "front=0,1,0,90,0,0" hands over
  // "0,1,0,90,0,0".
  if (!parsePose(value.substr(equals + 1), named.pose, reason))
    usageError(line, "--pose %s: %s, not '%s'", named.name.c_str(), reason.c_str(), value.substr(equals + 1).c_str());
  return named;
}
