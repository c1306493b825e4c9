/*
 * Turns the user's --out, or the start time, into each output's name: a store gets one name, and a
 * text file also carries its sensor's name when several sensors are recorded.
 */
#include "capture/output_naming.h"

#include "record/record_naming.h"

bool namedAfterTime(const OutputNaming &naming) { return naming.out.empty() || naming.pieces; }

std::string outputName(const OutputNaming &naming, int64_t startTime, int attempt, const std::string &sensor) {
  if (naming.format == OutputFormat::kStore) {
    if (naming.out.empty()) return formatStoreName(startTime, attempt);
    return naming.pieces ? formatPieceName(naming.out, startTime, attempt) : naming.out;
  }
  if (naming.out.empty()) return formatRecordFileName(startTime, attempt, sensor);
  // The sensor's name goes in before a piece's time is added, so a piece's name is made from
  // "run-left.txt" and not from "run.txt".
  const std::string name = sensor.empty() ? naming.out : sensorTextName(naming.out, sensor);
  return naming.pieces ? formatPieceName(name, startTime, attempt) : name;
}

std::string sensorTextName(const std::string &out, const std::string &sensor) {
  if (out.empty()) return out;
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.find_last_of('.');
  // Below a slash, a dot right after that slash is not a suffix: "dir/.hidden" and "a.b/run" just
  // get "-left" appended, while "run.txt" gives "run-left.txt".
  const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return hasSuffix ? out.substr(0, dot) + "-" + sensor + out.substr(dot) : out + "-" + sensor;
}
