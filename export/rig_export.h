// A rig's store exported: each rig frame's sensors in one cloud, placed by
// their poses (frame_NNNNNN.ply/.pcd in the folder), and each sensor's own
// frame of that moment as rangeview-export writes it alone, in a folder
// named after the sensor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "export/frame_files.h"
#include "pipeline/sensor_pose.h"

struct RigExport {
  FrameFileFormats formats;  // outDir: the rig's folder
  std::string input;         // the store
  bool force = false;
  long first = 1, last = 0;  // rig frames, numbered from 1; last 0: to the end
  std::vector<std::pair<std::string, SensorPose>> poses;  // given: over those the store keeps
};

// The exit status, after lines on stderr for what failed: 1, or 2 for a
// pose given for no sensor of the store.
int exportRig(const RigExport &job, const char *program);
