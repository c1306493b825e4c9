// Live sensors in the player's windows (rangeview-play --live NAME=HOST):
// each sensor's frames come through its own capture, at its own pace, into
// the last seconds kept in memory (and a store's group with --record), and
// the rig's windows show them. Every way out ends every capture, so every
// sensor is told to stop; a sensor that fails ends alone, with a line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/sensor_capture.h"
#include "recording/followed_recording.h"

// Connects and starts each sensor, into its kept frames and, with
// `recordTo`, a group of that store each; a sensor that cannot be started
// is said and left out. `started` gets each started sensor's recording, in
// the order given. False when none could be started or the store could not
// be made (every started sensor is stopped again).
bool startLiveRig(const std::vector<SensorAddress> &sensors, const std::string &recordTo, const std::string &version,
                  const std::vector<std::string> &arguments,
                  std::vector<std::pair<std::string, std::unique_ptr<FollowedRecording>>> &started);
bool liveRigRunning();
// The oldest frame still kept of the first sensor, and a line (and its
// strip's band) for each sensor that ended since the last call.
long liveRigFirstKept();
void watchLiveRig();
// Ends every capture, tells every sensor to stop, and closes the store:
// safe to call again, and called at exit however the player ends.
void stopLiveRig();
