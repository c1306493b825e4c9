/*
 * Reads a sensor's rig pose from a recording's JSON attributes and turns the store parser's
 * verdict into kKept, kMalformed or kNone; without store support it always gives kNone.
 */
#include "recording/recording_pose.h"

#ifdef RANGEVIEW_STORES
#include "store/sensor_attributes.h"
#endif

RecordingPose recordingPose(const FrameSource &source, SensorPose &pose) {
  return attributesPose(source.attributes(), pose);
}

std::string spoiltPoseWords(const std::string &name) {
  return "pose attribute is not six numbers x, y, z, yaw, pitch, roll (--pose " + name + "=... gives one)";
}

RecordingPose attributesPose(const std::string &attributes, SensorPose &pose) {
#ifdef RANGEVIEW_STORES
  // Parsing with exceptions off turns bad JSON into a discarded value instead of throwing.
  switch (keptPose(nlohmann::json::parse(attributes, nullptr, false), pose)) {
    case KeptPose::kPose: return RecordingPose::kKept;
    case KeptPose::kMalformed: return RecordingPose::kMalformed;
    case KeptPose::kNone: break;
  }
#else
  (void)attributes, (void)pose;
#endif
  return RecordingPose::kNone;
}
