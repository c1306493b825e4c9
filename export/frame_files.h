// The files of one frame, as rangeview-export writes them and the player's
// S saves them: 16-bit PNGs of the undistorted and raw distances, the
// undistorted distances as points (PLY, PCL's binary PCD), and CSV. Each is
// made in memory first, so it can be written whole.
#pragma once

#include <string>
#include <vector>

#include "pipeline/color_map.h"
#include "pipeline/sensor_pose.h"
#include "record/record_reader.h"

struct FrameFileFormats {
  std::string outDir;
  bool png = false, ply = false, pcd = false, csv = false;
  ColorRange colors;  // of the points
};

struct Output {
  std::string path;
  std::vector<char> bytes;
};

// The files of frame `number` (as in the names, frame_NNNNNN...) in outDir.
// `failedPath` names a file the image encoder could not make. A frame with
// no pixel at a distance gets no PCD (its readers refuse an empty cloud),
// and a line on stderr says so.
// A frame with a known arrival (`time`, ISO 8601 UTC; empty when unknown)
// has it in a CSV column of its own and in the PLY and PCD header comments.
std::vector<Output> frameOutputs(const FrameFileFormats &options, long number, const RecordFrame &frame,
                                 std::string &failedPath, const std::string &time = "");

// A rig's frame as one cloud (PLY, PCD as `options` ask): each sensor's
// points placed by its pose and coloured as the sensor's own file colours
// them, each keeping its index in `frames` as the property `sensor`. A
// sensor without a frame of that moment (null) adds none.
struct RigSensorFrame {
  const RecordFrame *frame;
  PoseTransform pose;
};
std::vector<Output> rigCloudOutputs(const FrameFileFormats &options, long number, const std::vector<RigSensorFrame> &frames,
                                    const std::string &time = "");

// The first file in outDir, by name, that frames firstFrame to lastFrame
// (0: to the end) in `formats` would replace: refused before anything is
// written. False with `reason` when the folder cannot be listed, since what
// it holds cannot be known.
bool firstFileToReplace(const FrameFileFormats &formats, long firstFrame, long lastFrame, std::string &first,
                        std::string &reason);
