// The names of a recording's outputs: its store, or each sensor's text
// file; for a recording cut into pieces, each piece's.
#pragma once

#include <cstdint>
#include <string>

enum class OutputFormat { kText, kStore };

struct OutputNaming {
  OutputFormat format = OutputFormat::kText;
  std::string out;      // --out; empty: named after the local time, as the viewer names its files
  bool pieces = false;  // cut into pieces: each adds the time it began to `out`
};

// A name made from the time is tried again with "_2", "_3" ... when taken;
// a name of the user's is never written over, and refused.
bool namedAfterTime(const OutputNaming &naming);
// The name of the output begun at `startTime` (seconds since 1970):
// the store (`sensor` aside), or the text file of the sensor named
// `sensor` ("" for the one sensor recorded alone). `attempt` 1 is the
// plain name, 2 and on for names taken.
std::string outputName(const OutputNaming &naming, int64_t startTime, int attempt, const std::string &sensor);
// The text file of one sensor when several are recorded: "run.txt" gives
// "run-left.txt" for the sensor named left; empty stays empty.
std::string sensorTextName(const std::string &out, const std::string &sensor);
