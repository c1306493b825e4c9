// The pose a recording keeps of its sensor on the rig (a store group's
// `pose` attribute); record files keep none.
#pragma once

#include "pipeline/sensor_pose.h"
#include "record/frame_source.h"

enum class RecordingPose { kNone, kKept, kMalformed };
RecordingPose recordingPose(const FrameSource &source, SensorPose &pose);
// The same from a recording's attributes (JSON text) as a followed one gives them.
RecordingPose attributesPose(const std::string &attributes, SensorPose &pose);
