// The attributes of a store: its root's, which say what it is and what
// wrote it, and those of a sensor's group: what recorded it, from which
// sensor, with which commands and undistortion constants, and the link's
// figures, brought up to date as the recording goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/sensor_pose.h"

// The root's: `title`, and with a `program` its `version` and a `history`
// line as the CF conventions have it, the UTC time (`utcSeconds` since
// 1970) then the program and its `arguments` (without any, its version):
// "2026-12-14T20:30:00Z rangeview-record --out run.zarr --seconds 60".
nlohmann::json storeAttributes(const std::string &program, const std::string &version,
                               const std::vector<std::string> &arguments, int64_t utcSeconds);
// The arguments as a shell would take them back, each quoted where it must
// be; control characters and bytes that are not UTF-8 shown as \xNN, so
// the line stays one line of valid text.
std::string commandLineText(const std::vector<std::string> &arguments);

nlohmann::json sensorAttributes(const std::string &program, const std::string &version, const std::string &address,
                                int port);
nlohmann::json linkFigureAttributes(long framesReceived, long long framesProbablyLost, double medianGapMs,
                                    double longestGapMs);

// A sensor's pose on its rig, kept in its group's attributes as `pose`:
// {"x", "y", "z" in the distance unit, "yaw", "pitch", "roll" in degrees}.
nlohmann::json poseAttribute(const SensorPose &pose);
// The pose a group's attributes keep: kNone when they keep none, kMalformed
// when `pose` is there but not six finite numbers.
enum class KeptPose { kNone, kPose, kMalformed };
KeptPose keptPose(const nlohmann::json &attributes, SensorPose &pose);
