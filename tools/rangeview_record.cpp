// rangeview-record: records the sensor's frames without a display, in the
// viewer's record format or a store, with honest link figures at the end.
// It talks to the sensor exactly as the viewer does, through the one live
// path: the same exchange, socket layer, time-outs and frame assembly.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/rotation_period.h"
#include "capture/several_sensors.h"
#include "capture/store_output.h"
#include "cli/command_line.h"
#include "cli/pose_option.h"
#include "cli/sensor_option.h"
#include "cli/stop_signals.h"
#include "device/protocol.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/socket_layer.h"
#include "record/record_naming.h"

namespace {

// The defaults for the address and port are the built-in device constants. `main` later turns
// these options into `SeveralSensorsOptions`.
struct RecordOptions {
  std::string address = kDeviceAddress;
  int port = kDevicePort;
  std::string out;      // empty: a time-named file as the viewer names them
  std::string format;   // "text" or "zarr"; empty: as --out's name says
  // The rotation period is in microseconds, as parsed by `rotationPeriodUs`.
  int64_t rotateUs = 0; // 0: one piece
  long frames = 0;      // 0: no limit
  double seconds = 0;   // 0: no limit
  std::vector<SensorAddress> sensors;  // --sensor: several at once
  std::string unit;     // --unit: the sensor unit's name, kept in the store group's attributes
  // `unitGiven` separates a --unit that was given from an empty one, so that a given empty name is
  // still checked and refused.
  bool unitGiven = false;
  std::vector<NamedPose> poses;  // --pose: kept in the store groups' attributes
};

// This limit counts bytes, not characters: 100 bytes of UTF-8 may hold fewer than 100 characters.
const size_t kUnitBytesAtMost = 100;
// The group a store gives its one sensor when none is named.
const char kOneSensorGroup[] = "sensor";

void usage() {
  printf(
      "Usage: rangeview-record [--out FILE] [--format F] [--rotate P] [--frames N] [--seconds S] [--address A]\n"
      "                        [--port N] [--unit NAME] [--pose sensor=X,Y,Z,YAW,PITCH,ROLL]\n"
      "       rangeview-record --sensor NAME=HOST[:PORT] [--sensor ...] [--out FILE] [--format F] [--rotate P]\n"
      "                        [--frames N] [--seconds S] [--pose NAME=X,Y,Z,YAW,PITCH,ROLL ...]\n"
      "Records the sensor's frames in the viewer's record format until N frames, S seconds or Ctrl-C,\n"
      "then tells the sensor to stop and disconnect. No display is needed.\n"
      "  --out FILE     the record file (never replaced); default: named after the local time, as the viewer does;\n"
      "                 a name ending in .zarr makes a time-stamped Zarr store (a folder) instead of text\n"
      "  --format F     text or zarr; without --out, zarr makes a store named after the local time as text\n"
      "                 files are; with --out, it must agree with the name (default: as the name says)\n"
      "  --rotate P     a new file or store every P of the recording: 90s, 15m, 1h (a plain number is\n"
      "                 seconds; fractions too, at least 0.1 s), each named after its first frame's local\n"
      "                 time as the default names are, added to FILE's name (run.zarr gives run_TIME.zarr);\n"
      "                 every frame goes to exactly one, and --frames and --seconds count the whole recording\n"
      "  --frames N     stop after N frames\n"
      "  --seconds S    stop after S seconds\n"
      "  --address A    the sensor's IPv4 address (default %s, built in)\n"
      "  --port N       the sensor's port (default %d)\n"
      "  --unit NAME    the sensor unit's name (a serial number, say: at most 100 bytes of UTF-8 text, no\n"
      "                 control characters), kept as the `unit` attribute of the store's group, where\n"
      "                 rangeview-fleet finds it; a store of one sensor only\n"
      "  --sensor NAME=HOST[:PORT]\n"
      "                 record this sensor too (several at once, on one clock): into one store, a group\n"
      "                 per NAME, or with a text FILE into a file each, NAME added to its name;\n"
      "                 --frames and --seconds apply to each; a sensor that fails ends alone;\n"
      "                 with --rotate, every sensor is cut at the same moment\n"
      "%s"
      "                 Kept as the `pose` attribute of NAME's group (\"sensor\" without --sensor),\n"
      "                 where rangeview-play and rangeview-export find it; stores only\n"
      "  -h, --help     this text\n"
      "  --version      the version\n"
      "A live line on a terminal; at the end a summary: frames, duration, mean rate, the median and\n"
      "longest gap between frames, the frames the link probably lost (what the sensor's period predicts\n"
      "over the time from the first frame to the last, less the frames received), bytes written.\n"
      "Status 0 when the recording ended as asked, 1 when the link or the file failed, 2 on a wrong command line.\n",
      kDeviceAddress, kDevicePort, kPoseHelp);
}

// NAME=HOST[:PORT]: a name for the sensor's group or file, its address.

// Whether `name` is one line of UTF-8 text, as JSON keeps it: no control
// character, no stray, overlong or surrogate byte.
bool isUnitName(const std::string &name) {
  // The name is walked one character at a time. The lead byte fixes the length, and for 3- and
  // 4-byte leads it also narrows the second byte's range. E0 needs A0..BF (no overlong forms), ED
  // needs 80..9F (no surrogates), F0 needs 90..BF, and F4 needs 80..8F (nothing above U+10FFFF).
  // Leads C0, C1, F5..FF and stray continuation bytes are refused. For example, "é" = C3 A9
  // passes, while E0 80 80 fails on 80 < A0.
  if (name.empty() || name.size() > kUnitBytesAtMost) return false;
  for (size_t at = 0; at < name.size();) {
    const unsigned char lead = (unsigned char)name[at];
    // Only the lead byte can be an ASCII control or DEL, because every continuation byte checked
    // below is at least 0x80.
    if (lead < 0x20 || lead == 0x7F) return false;
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0x80) {
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
      } else {
        return false;
      }
      // A sequence cut off by the end of the name is refused.
      if (at + length > name.size()) return false;
      for (size_t i = 1; i < length; i++) {
        const unsigned char next = (unsigned char)name[at + i];
        // Only the second byte gets the narrowed range; the third and fourth need 80..BF.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
      }
      // C2 80..C2 9F encode U+0080..U+009F, the C1 controls, which count as control characters
      // too.
      if (lead == 0xC2 && (unsigned char)name[at + 1] < 0xA0) return false;  // C1 controls
    }
    at += length;
  }
  return true;
}

const char *formatOption(CommandLine &line, const char *value) {
  const std::string format = value;
  if (format != "text" && format != "zarr") usageError(line, "--format takes text or zarr, not '%s'", value);
  return value;
}

int64_t rotateOption(CommandLine &line, const char *value) {
  // `rotationPeriodUs` returning 0 marks a period that was not accepted, including one under 0.1
  // s.
  const int64_t periodUs = rotationPeriodUs(value);
  if (periodUs == 0)
    usageError(line, "--rotate takes a period such as 90s, 15m or 1h, at least 0.1 s, not '%s'", value);
  return periodUs;
}

RecordOptions parse(int argc, char **argv) {
  RecordOptions options;
  CommandLine line = {"rangeview-record", argc, argv};
  while (const char *argument = nextArgument(line)) {
    // This tool takes no operands, so every argument must be a known option.
    const std::string arg = argument;
    if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--out") options.out = optionValue(line, "--out");
    else if (arg == "--format") options.format = formatOption(line, optionValue(line, "--format"));
    else if (arg == "--rotate") options.rotateUs = rotateOption(line, optionValue(line, "--rotate"));
    else if (arg == "--frames") options.frames = wholeNumber(line, "--frames", optionValue(line, "--frames"), 1, 2147483647);
    else if (arg == "--seconds") options.seconds = positiveNumber(line, "--seconds", optionValue(line, "--seconds"));
    else if (arg == "--address") options.address = optionValue(line, "--address");
    else if (arg == "--port") options.port = (int)wholeNumber(line, "--port", optionValue(line, "--port"), 1, 65535);
    else if (arg == "--unit") options.unit = optionValue(line, "--unit"), options.unitGiven = true;
    else if (arg == "--pose") options.poses.push_back(poseOption(line, optionValue(line, "--pose"), options.poses));
    else if (arg == "--sensor") options.sensors.push_back(sensorOption(line, "--sensor", optionValue(line, "--sensor"), options.sensors));
    else usageError(line, "unknown option '%s'", argument);
  }
  // An address or port counts as given only when it differs from the built-in default, so an
  // --address equal to the default goes unnoticed.
  const bool addressGiven = options.address != kDeviceAddress || options.port != kDevicePort;
  if (!options.sensors.empty() && addressGiven)
    usageError(line, "--sensor gives each sensor's address; --address and --port go without it");
  if (inet_addr(options.address.c_str()) == INADDR_NONE && options.address != "255.255.255.255")
    usageError(line, "--address takes a dotted IPv4 address, not '%s'", options.address.c_str());
  // An explicit format must agree with an --out name. Without --out, any format is allowed because
  // the name is made from the local time.
  if (options.format == "zarr" && !options.out.empty() && !isStoreName(options.out))
    usageError(line, "--format zarr needs an --out name ending in .zarr, not '%s'", options.out.c_str());
  if (options.format == "text" && isStoreName(options.out))
    usageError(line, "--format text needs an --out name not ending in .zarr, not '%s'", options.out.c_str());
  // With no --format, the name decides: run.zarr gives zarr, and a missing or other name gives
  // text.
  if (options.format.empty()) options.format = isStoreName(options.out) ? "zarr" : "text";
  if (options.format == "zarr" && !StoreOutput::available()) usageError(line, "this build writes no Zarr stores");
  // --unit needs a valid name, a single sensor and a store, checked in that order.
  if (options.unitGiven) {
    if (!isUnitName(options.unit))
      usageError(line, "--unit takes a name of 1 to %d bytes of UTF-8 text without control characters",
                 (int)kUnitBytesAtMost);
    if (!options.sensors.empty()) usageError(line, "--unit names the one sensor of a recording, not with --sensor");
    if (options.format != "zarr") usageError(line, "--unit is kept in a store: it needs --format zarr or an --out NAME.zarr");
  }
  // Every pose needs a store. In a one-sensor recording it must name "sensor"; with --sensor it
  // must name one of the given sensors.
  for (const NamedPose &pose : options.poses) {
    if (options.format != "zarr") usageError(line, "--pose is kept in a store: it needs --format zarr or an --out NAME.zarr");
    const bool named = options.sensors.empty() ? pose.name == kOneSensorGroup
                                               : std::any_of(options.sensors.begin(), options.sensors.end(),
                                                             [&](const SensorAddress &s) { return s.name == pose.name; });
    if (!named)
      usageError(line, options.sensors.empty() ? "--pose %s: the one sensor's group is \"sensor\""
                                               : "--pose %s names no --sensor",
                 pose.name.c_str());
  }
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  // The socket library starts before `parse`, which itself calls `inet_addr`.
  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
    fprintf(stderr, "rangeview-record: the socket library did not start\n");
    return 1;
  }
  const RecordOptions options = parse(argc, argv);
  // Ctrl-C, SIGTERM, SIGHUP, Ctrl-Break and a closed console end the
  // recording at a frame; the sensor is then told to stop as after any end.
  stopAtSignals();
  SeveralSensorsOptions several;
  several.sensors = options.sensors;
  several.out = options.out;
  several.format = options.format == "zarr" ? OutputFormat::kStore : OutputFormat::kText;
  several.rotateUs = options.rotateUs;
  several.frames = options.frames;
  several.seconds = options.seconds;
  several.version = buildVersion();
  several.arguments.assign(argv + 1, argv + argc);
  several.unit = options.unit;
  // Each pose is attached to the sensor whose name it gives.
  for (SensorAddress &sensor : several.sensors)
    for (const NamedPose &pose : options.poses)
      if (pose.name == sensor.name) sensor.pose = pose.pose;
  // With no --sensor, the single address becomes a one-entry list with an empty name. Since parse
  // accepts only poses named "sensor" here, the first pose is the one attached.
  if (several.sensors.empty()) {
    // One sensor is the several-sensor recording with one entry, said in the words it always had.
    several.sensors.push_back(SensorAddress{"", options.address, options.port, {}});
    if (!options.poses.empty()) several.sensors.back().pose = options.poses[0].pose;
    several.oneSensor = true;
  }
  // The recording's status is returned after the socket library is cleaned up.
  const int status = recordSeveralSensors(several);
  WSACleanup();
  return status;
}
