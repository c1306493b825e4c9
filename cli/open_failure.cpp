/*
 * Turns a recording that would not open into one stderr line and an exit status. The input name
 * and the reason both go through printable. faultPlace adds a line number to a file name only when
 * the fault has one.
 */
#include "cli/open_failure.h"

#include <cstdio>

#include "cli/command_line.h"

std::string faultPlace(const std::string &input, const SourceFault &fault) {
  // A line of 0 or less means no line is known, so only the name is given.
  return fault.line > 0 ? input + ":" + std::to_string(fault.line) : input;
}

int openFailure(const char *program, const std::string &input, const OpenedRecording &opened) {
  const std::string name = printable(input);
  const std::string reason = printable(opened.reason);
  // Sensor-choice errors return 2, like a usage error; read errors and every other kind return 1.
  switch (opened.error) {
    case OpenError::kNoSensors:
      fprintf(stderr, "%s: %s is a record file: --sensor names a sensor of a store\n", program, name.c_str());
      return 2;
    case OpenError::kChooseSensor:
    case OpenError::kNoSuchSensor:
      fprintf(stderr, "%s: %s: %s with --sensor\n", program, name.c_str(), reason.c_str());
      return 2;
    case OpenError::kIo:
      fprintf(stderr, "%s: cannot read %s: %s\n", program, name.c_str(), reason.c_str());
      return 1;
    default:
      fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), reason.c_str());
      return 1;
  }
}
