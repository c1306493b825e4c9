// rangeview-record: records the sensor's frames without a display, in the
// viewer's record format or a store, with honest link figures at the end.
// It talks to the sensor exactly as the viewer does, through the one live
// path: the same exchange, socket layer, time-outs and frame assembly.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/rotation_period.h"
#include "capture/several_sensors.h"
#include "capture/store_output.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "device/protocol.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/socket_layer.h"
#include "record/record_naming.h"

namespace {

struct RecordOptions {
  std::string address = kDeviceAddress;
  int port = kDevicePort;
  std::string out;      // empty: a time-named file as the viewer names them
  std::string format;   // "text" or "zarr"; empty: as --out's name says
  int64_t rotateUs = 0; // 0: one piece
  long frames = 0;      // 0: no limit
  double seconds = 0;   // 0: no limit
  std::vector<SensorAddress> sensors;  // --sensor: several at once
};

void usage() {
  printf(
      "Usage: rangeview-record [--out FILE] [--format F] [--rotate P] [--frames N] [--seconds S] [--address A]\n"
      "                        [--port N]\n"
      "       rangeview-record --sensor NAME=HOST[:PORT] [--sensor ...] [--out FILE] [--format F] [--rotate P]\n"
      "                        [--frames N] [--seconds S]\n"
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
      "  --sensor NAME=HOST[:PORT]\n"
      "                 record this sensor too (several at once, on one clock): into one store, a group\n"
      "                 per NAME, or with a text FILE into a file each, NAME added to its name;\n"
      "                 --frames and --seconds apply to each; a sensor that fails ends alone;\n"
      "                 with --rotate, every sensor is cut at the same moment\n"
      "  -h, --help     this text\n"
      "  --version      the version\n"
      "A live line on a terminal; at the end a summary: frames, duration, mean rate, the median and\n"
      "longest gap between frames, the frames the link probably lost (what the sensor's period predicts\n"
      "over the time from the first frame to the last, less the frames received), bytes written.\n"
      "Status 0 when the recording ended as asked, 1 when the link or the file failed, 2 on a wrong command line.\n",
      kDeviceAddress, kDevicePort);
}

// NAME=HOST[:PORT]: a name for the sensor's group or file, its address.
SensorAddress sensorOption(CommandLine &line, const std::string &value, const std::vector<SensorAddress> &taken) {
  SensorAddress sensor;
  const size_t equals = value.find('=');
  sensor.name = value.substr(0, equals == std::string::npos ? 0 : equals);
  if (!isSensorName(sensor.name))
    usageError(line, "--sensor takes NAME=HOST[:PORT], NAME of letters, digits, '_', '-' and '.', not '%s'",
               value.c_str());
  for (const SensorAddress &other : taken)
    if (other.name == sensor.name) usageError(line, "--sensor %s is named twice", sensor.name.c_str());
  std::string host = value.substr(equals + 1);
  sensor.port = kDevicePort;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    sensor.port = (int)wholeNumber(line, "--sensor", host.substr(colon + 1).c_str(), 1, 65535);
    host.resize(colon);
  }
  if (inet_addr(host.c_str()) == INADDR_NONE && host != "255.255.255.255")
    usageError(line, "--sensor %s: a dotted IPv4 address is needed, not '%s'", sensor.name.c_str(), host.c_str());
  sensor.address = host;
  return sensor;
}

const char *formatOption(CommandLine &line, const char *value) {
  const std::string format = value;
  if (format != "text" && format != "zarr") usageError(line, "--format takes text or zarr, not '%s'", value);
  return value;
}

int64_t rotateOption(CommandLine &line, const char *value) {
  const int64_t periodUs = rotationPeriodUs(value);
  if (periodUs == 0)
    usageError(line, "--rotate takes a period such as 90s, 15m or 1h, at least 0.1 s, not '%s'", value);
  return periodUs;
}

RecordOptions parse(int argc, char **argv) {
  RecordOptions options;
  CommandLine line = {"rangeview-record", argc, argv};
  while (const char *argument = nextArgument(line)) {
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
    else if (arg == "--sensor") options.sensors.push_back(sensorOption(line, optionValue(line, "--sensor"), options.sensors));
    else usageError(line, "unknown option '%s'", argument);
  }
  const bool addressGiven = options.address != kDeviceAddress || options.port != kDevicePort;
  if (!options.sensors.empty() && addressGiven)
    usageError(line, "--sensor gives each sensor's address; --address and --port go without it");
  if (inet_addr(options.address.c_str()) == INADDR_NONE && options.address != "255.255.255.255")
    usageError(line, "--address takes a dotted IPv4 address, not '%s'", options.address.c_str());
  if (options.format == "zarr" && !options.out.empty() && !isStoreName(options.out))
    usageError(line, "--format zarr needs an --out name ending in .zarr, not '%s'", options.out.c_str());
  if (options.format == "text" && isStoreName(options.out))
    usageError(line, "--format text needs an --out name not ending in .zarr, not '%s'", options.out.c_str());
  if (options.format.empty()) options.format = isStoreName(options.out) ? "zarr" : "text";
  if (options.format == "zarr" && !StoreOutput::available()) usageError(line, "this build writes no Zarr stores");
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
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
  if (several.sensors.empty()) {
    // One sensor is the several-sensor recording with one entry, said in the words it always had.
    several.sensors.push_back(SensorAddress{"", options.address, options.port});
    several.oneSensor = true;
  }
  const int status = recordSeveralSensors(several);
  WSACleanup();
  return status;
}
