// NAME=HOST[:PORT]: a sensor of several recorded or shown at once, as
// every program that takes one reads it.
#pragma once

#include <string>
#include <vector>

#include "capture/sensor_capture.h"
#include "cli/command_line.h"

// The sensor `value` names, through `option` (--sensor, --live); a usage
// error for a bad NAME or address, or a NAME in `taken` already.
SensorAddress sensorOption(CommandLine &line, const char *option, const std::string &value,
                           const std::vector<SensorAddress> &taken);
