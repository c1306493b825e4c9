// The layout of a time-stamped recording as a Zarr (version 2) store: a
// folder NAME.zarr/ holding a group per sensor, each with the three sections
// of the record file (distance undistorted, amplitude and raw mirrored, as
// uint16 (frames, 24, 320)) and each frame's arrival in `time`, chunked
// along the frames; consolidated metadata at the root.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/utc_time.h"

// The frames in one chunk: about four seconds at 60 frames/s.
const int kChunkFrames = 256;
const char *const kSections[] = {"distance", "amplitude", "raw"};
const char kTimeArray[] = "time";
const char kDefaultGroup[] = "sensor";

// .zarray of a section with `frames` frames, and of `time`.
nlohmann::json sectionArray(long frames);
nlohmann::json timeArray(long frames);
// .zattrs of a section (naming `time` its coordinate when there is one),
// and of `time` counted from `startUtc` (ISO 8601).
nlohmann::json sectionAttributes(bool timed);
nlohmann::json timeAttributes(const std::string &startUtc);
nlohmann::json groupMetadata();
// The chunk of frames chunk*kChunkFrames and on, in a section and in time.
std::string sectionChunkName(long chunk);
std::string timeChunkName(long chunk);

