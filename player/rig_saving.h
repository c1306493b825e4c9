// A rig's frames saved as rangeview-export writes a rig's: each sensor's
// own frame in a folder named after the sensor, and the rig's cloud of
// them all, placed by their poses, beside those folders.
#pragma once

#include <string>

// S: the rig frame on screen, `number` (1-based), into `folder`.
void saveRigFrame(const std::string &folder, long number);
// W: rig frames first to last (0-based) into `folder`. A file the range
// would write that is there already refuses the whole range before
// anything is written: false after its line.
bool startRigRange(const std::string &folder, long first, long last);
// Rig frame k of the range started: a sensor's own frame is written once,
// though a slower sensor's goes with several rig frames. `files` counts
// the files written; false with why the range stops.
bool writeRigRangeFrame(const std::string &folder, long k, long &files, std::string &why);
