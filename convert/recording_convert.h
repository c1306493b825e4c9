// Converts a recording between the two formats: a record file into a new
// store (one group, no `time`: the file's frames were never timed), and a
// store's group into a record file written exactly as the recorder writes
// it. The output is whole or not there: a fault in the input, a failed
// write or a stop signal leaves no output behind.
#pragma once

#include <string>
#include <vector>

struct ConvertJob {
  std::string input, output;
  std::string sensor;  // the store's group: read (store to text) or made (text to store, default "sensor")
  std::string version;
  std::vector<std::string> arguments;  // the command line, for the store's history
};

// Prints one line naming what went wrong; 0 when converted, 1 when not,
// 128 + the signal when stopped.
int convertRecording(const ConvertJob &job, const char *program);
