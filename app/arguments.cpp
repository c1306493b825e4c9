/*
 * Parses the viewer's command line before anything else in main touches the console handlers, the
 * calibration or the link. The first argument decides the outcome: --help or -h prints the usage
 * and exits with status 0, --version prints the version and exits with status 0, and anything else
 * goes to usageError. With no arguments the function simply returns.
 */
#include "app/arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/protocol.h"
#include "cli/command_line.h"

#ifndef RANGEVIEW_VERSION
// A build that does not define RANGEVIEW_VERSION reports "unknown" from --version.
#define RANGEVIEW_VERSION "unknown"
#endif

namespace {

// 127.0.0.1 is the bundled simulator, which must be running.
void printSensor() {
  printf("Sensor: %s, port %d (built in%s).\n", kDeviceAddress, kDevicePort,
         std::strcmp(kDeviceAddress, "127.0.0.1") == 0 ? "; the simulator rangesim on this machine" : "");
}

void usage() {
  printf(
      "Usage: rangeview [--help | --version]\n"
      "Live viewer of the range sensor: connects, starts the stream, shows the distances in the windows\n"
      "\"Original image\", \"Undistorted image\" and \"Point Cloud\", prints the value of a clicked pixel\n"
      "and records with O and P; H in a window lists the keys. Q or Ctrl-C stops the sensor, and the\n"
      "viewer ends after ENTER.\n"
      "  -h, --help     this text\n"
      "  --version      the version and the built-in sensor address\n");
  printSensor();
}

}  // namespace

void readViewerArguments(int argc, char **argv) {
  CommandLine line = {"rangeview", argc, argv};
  // nextArgument returning null ends the loop, so an empty command line falls straight through.
  while (const char *argument = nextArgument(line)) {
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      usage();
      exit(0);
    }
    if (std::strcmp(argument, "--version") == 0) {
      printf("rangeview %s\n", RANGEVIEW_VERSION);
      printSensor();
      exit(0);
    }
    // Every argument that is neither a help spelling nor --version ends up here.
    usageError(line, "unknown argument '%s': the sensor address is built in", printable(argument).c_str());
  }
}
