// The names of record files: the local time at which a recording began,
// "2019-03-05 14\xEF\xBC\x9A07\xEF\xBC\x9A09.txt" with U+FF1A FULLWIDTH COLON, never an
// existing file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The record file name for `startTime` in local time; `attempt` 1 is the
// plain name, 2 and on add "_2", "_3" ... for names already taken. A
// `label` (a sensor's name, when several are recorded at once) follows the
// time after a space.
std::string formatRecordFileName(int64_t startTime, int attempt, const std::string &label = "");
// The same name for a store: "2019-03-05 14\xEF\xBC\x9A07\xEF\xBC\x9A09.zarr".
std::string formatStoreName(int64_t startTime, int attempt);
// A piece of a recording cut into pieces (rangeview-record --rotate) named
// after its own start: NAME with "_" and the time (and "_2" ... for names
// taken) before its suffix, "run.zarr" giving "run_2019-03-05 14\xEF\xBC\x9A07\xEF\xBC\x9A09.zarr".
std::string formatPieceName(const std::string &name, int64_t startTime, int attempt);
// Creates the file for a recording begun at `startTime` under the first
// free name, which goes to `name`; nullptr with errno set when it cannot.
FILE *createTimeNamedRecord(int64_t startTime, std::string &name, const std::string &label = "");
// A recording named NAME.zarr (.ZARR, any case) is a store (a folder), any
// other a record file.
bool isStoreName(const std::string &name);
// A sensor's name as the recorder takes it (its group in a store, a label
// in a file name): 1 to 64 letters, digits, '_', '-' and '.', not starting
// with '.'. Readers take no other group name, so none can lead outside.
bool isSensorName(const std::string &name);
