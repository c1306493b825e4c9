// The pose a recording keeps of its sensor on the rig (a store group's
// `pose` attribute); record files keep none.
#pragma once

#include <string>

#include "pipeline/sensor_pose.h"
#include "record/frame_source.h"

enum class RecordingPose { kNone, kKept, kMalformed };
RecordingPose recordingPose(const FrameSource &source, SensorPose &pose);
// The same from a recording's attributes (JSON text) as a followed one gives them.
RecordingPose attributesPose(const std::string &attributes, SensorPose &pose);
// What is wrong with a kept pose that is malformed, and how to give one
// instead: "pose attribute is not six numbers ... (--pose NAME=... gives one)".
std::string spoiltPoseWords(const std::string &name);
