// rangeview-record: records the sensor's frames without a display, in the
// viewer's record format, with honest link figures at the end. It talks to
// the sensor exactly as the viewer does: the same commands, the same socket
// layer, the same time-outs, the same frame assembly.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "record/record_naming.h"
#include "record/record_writer.h"
#include "device/sensor_link.h"
#include "device/last_chance.h"
#include "platform/console.h"
#include "platform/files.h"
#include "device/protocol.h"
#include "platform/socket_layer.h"
#include "device/transport.h"
#include "pipeline/frame_images.h"
#include "pipeline/remap.h"
#include "pipeline/color_map.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "capture/several_sensors.h"
#include "platform/steady_time.h"
#ifdef RANGEVIEW_STORES
#include "store/sensor_attributes.h"
#include "store/store_layout.h"
#include "store/store_writer.h"
#endif


namespace {

struct RecordOptions {
  std::string address = kDeviceAddress;
  int port = kDevicePort;
  std::string out;      // empty: a time-named file as the viewer names them
  long frames = 0;      // 0: no limit
  double seconds = 0;   // 0: no limit
  std::vector<SensorAddress> sensors;  // --sensor: several at once
};

void usage() {
  printf(
      "Usage: rangeview-record [--out FILE] [--frames N] [--seconds S] [--address A] [--port N]\n"
      "       rangeview-record --sensor NAME=HOST[:PORT] [--sensor ...] [--out FILE] [--frames N] [--seconds S]\n"
      "Records the sensor's frames in the viewer's record format until N frames, S seconds or Ctrl-C,\n"
      "then tells the sensor to stop and disconnect. No display is needed.\n"
      "  --out FILE     the record file (never replaced); default: named after the local time, as the viewer does;\n"
      "                 a name ending in .zarr makes a time-stamped Zarr store (a folder) instead of text\n"
      "  --frames N     stop after N frames\n"
      "  --seconds S    stop after S seconds\n"
      "  --address A    the sensor's IPv4 address (default %s, built in)\n"
      "  --port N       the sensor's port (default %d)\n"
      "  --sensor NAME=HOST[:PORT]\n"
      "                 record this sensor too (several at once, on one clock): into one store, a group\n"
      "                 per NAME, or with a text FILE into a file each, NAME added to its name;\n"
      "                 --frames and --seconds apply to each; a sensor that fails ends alone\n"
      "  -h, --help     this text\n"
      "  --version      the version\n"
      "A live line on a terminal; at the end a summary: frames, duration, mean rate, the median and\n"
      "longest gap between frames, the frames the link probably lost (what the median gap predicts\n"
      "over the time from the first frame to the last, less the frames received), bytes written.\n"
      "Status 0 when the recording ended as asked, 1 when the link or the file failed, 2 on a wrong command line.\n",
      kDeviceAddress, kDevicePort);
}

bool isSensorName(const std::string &name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') return false;
  return true;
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

RecordOptions parse(int argc, char **argv) {
  RecordOptions options;
  CommandLine line = {"rangeview-record", argc, argv};
  while (const char *argument = nextArgument(line)) {
    const std::string arg = argument;
    if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--out") options.out = optionValue(line, "--out");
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
#ifndef RANGEVIEW_STORES
  if (isStoreName(options.out)) usageError(line, "this build writes no Zarr stores (--out %s)", options.out.c_str());
#endif
  return options;
}


long long nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

#ifdef RANGEVIEW_STORES
StoreWriter store;
bool toStore = false;

// The link's figures, kept up to date in the store's attributes.
void noteFigures(const ArrivalFigures &figures) {
  const double median = medianMeasuredGapMs(figures);
  store.updateAttributes(
      linkFigureAttributes(figures.frames, framesProbablyLost(figures, median), median, longestGapMs(figures)));
}

bool openStore(const RecordOptions &options) {
  const nlohmann::json attributes = sensorAttributes("rangeview-record", buildVersion(), options.address, options.port);
  std::string reason;
  if (store.create(options.out, kDefaultGroup, attributes, reason)) return true;
  printf("WARN:\n  Can't create the store %s: %s\n", options.out.c_str(), reason.c_str());
  return false;
}

// False after saying why: the store keeps the frames written before.
bool storeFrame(long long arrivedAtUs) {
  RecordFrame frame;
  captureRecordFrame(frame);
  std::string reason;
  if (store.append(frame, arrivedAtUs, reason)) return true;
  printf("WARN:\n  %s; recording stopped, the store keeps its %ld frames\n", reason.c_str(), store.framesOnDisk());
  return false;
}
#endif

long recordedFrameCount() {
#ifdef RANGEVIEW_STORES
  if (toStore) return store.framesOnDisk();
#endif
  return recordFramesWritten();
}

long long recordedByteCount() {
#ifdef RANGEVIEW_STORES
  if (toStore) return store.bytesWritten();
#endif
  return recordBytesWritten();
}

void printLiveLine(const ArrivalFigures &figures, long long startedAt, long long now) {
  const double seconds = (now - startedAt) / 1000.0;
  fprintf(stderr, "\r%8ld frames  %7.1f frames/s  %8.1f MB  %02d:%02d:%02d ", figures.frames,
          seconds > 0 ? figures.frames / seconds : 0.0, recordedByteCount() / 1e6, (int)(seconds / 3600),
          (int)(seconds / 60) % 60, (int)seconds % 60);
  fflush(stderr);
}

void printSummary(const ArrivalFigures &figures, long long startedAt, long long endedAt) {
  const double seconds = (endedAt - startedAt) / 1000.0;
  const double median = medianMeasuredGapMs(figures);
  const double longest = longestGapMs(figures);
  // What the file holds; a frame whose write failed is not in it.
  printf("frames: %ld\n", recordedFrameCount());
  if (figures.frames != recordedFrameCount()) printf("frames received: %ld\n", figures.frames);
  printf("duration: %.2f s\n", seconds);
  printf("mean rate: %.2f frames/s\n", meanRate(figures));
  printf("median gap: %.3f ms, longest gap: %.3f ms, frames probably lost: %lld\n", median, longest,
         framesProbablyLost(figures, median));
#ifdef RANGEVIEW_STORES
  if (toStore) {
    printf("bytes written: %lld to %s\n", store.bytesWritten(), store.path().c_str());
    return;
  }
#endif
  printf("bytes written: %lld to %s\n", recordBytesWritten(), recordFileName.c_str());
}

// False when the frame could not be recorded (said already).
bool processFrame(long long arrivedAtUs) {
  decodeFrame();
  remapNonZero(frameImages.rawDistance, frameImages.mapX, frameImages.mapY, frameImages.undistortedDistance);
#ifdef RANGEVIEW_STORES
  if (toStore) return storeFrame(arrivedAtUs);
#endif
  (void)arrivedAtUs;
  writeFrameRecord();
  return recording != 0;  // the write failed, and the recorder said so
}

bool openRecording(const RecordOptions &options) {
#ifdef RANGEVIEW_STORES
  toStore = isStoreName(options.out);
  if (toStore) return openStore(options);
#endif
  return options.out.empty() ? startTimeNamedRecording((int64_t)time(nullptr)) : startRecordingAs(options.out.c_str());
}

// Ends the recording; false when its last write failed (said already).
bool endRecording(const ArrivalFigures &figures) {
#ifdef RANGEVIEW_STORES
  if (toStore) {
    noteFigures(figures);
    std::string reason;
    if (store.close(reason)) return true;
    printf("WARN:\n  %s; the store keeps its frames written before\n", reason.c_str());
    return false;
  }
#endif
  (void)figures;
  closeRecording();
  return true;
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
  buildUndistortMaps();
  if (!options.sensors.empty()) {
    SeveralSensorsOptions several{options.sensors, options.out, options.frames, options.seconds, buildVersion()};
    const int status = recordSeveralSensors(several);
    WSACleanup();
    return status;
  }

  SOCKET link = openSocket();
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)options.port);
  peer.sin_addr.s_addr = inet_addr(options.address.c_str());
  printf("Conneting ...\n");
  if (link == INVALID_SOCKET || connectSocket(link, &peer) == SOCKET_ERROR) {
    printf("Connect device failed! (%s:%d: %s)\n", options.address.c_str(), options.port,
           socketErrorText(WSAGetLastError()));
    if (link != INVALID_SOCKET) closesocket(link);
    WSACleanup();
    return 1;
  }
  printf("Device conneted!\n");
  // An abort, a crash or SIGQUIT still tells the sensor to stop.
  armLastChance(link);
  // The file first: no stream is started that could not be kept.
  const bool fileOpen = openRecording(options);
  if (!fileOpen || !sendAll(link, kRoiCommand, kCommandLength)) {
    endRecording(ArrivalFigures());
    disarmLastChance();
    closeAfterPeer(link, kDisconnectWaitMs);
    WSACleanup();
    return 1;
  }
  receiveAll(link, (char *)replyBytes, kRoiReplyBytes);
  if (!sendAll(link, kStartCommand, kCommandLength)) {
    endRecording(ArrivalFigures());
    disarmLastChance();
    closeAfterPeer(link, kDisconnectWaitMs);
    WSACleanup();
    return 1;
  }

  const bool live = isTerminal(stderr);
  // The frames land where the pipeline and the recorder take them from.
  SensorLink sensor;
  sensor.socket = link;
  sensor.receiver = receiverIntoProtocolBlocks();
  const ArrivalFigures &figures = sensor.figures;
  const long long startedAt = nowMs();
  long long lastLineAt = 0, figuresNotedAt = 0;
  bool failed = false;
  startSensorLink(sensor, startedAt);
  while (!stopSignal) {
    const FrameProgress progress = takeLinkFrame(sensor, nowMs());
    if (progress == kFrameComplete) {
      const long long arrivedAt = nowUs();
      const bool kept = processFrame(arrivedAt);
      finishLinkFrame(sensor, arrivedAt);
      if (!kept) {
        failed = true;
        break;
      }
      if (options.frames > 0 && figures.frames >= options.frames) break;
      // Checked after every frame too: under a backlog frames are always
      // waiting, and the time limit must still hold.
      if (options.seconds > 0 && nowMs() - startedAt >= options.seconds * 1000) break;
      if (live && nowMs() - lastLineAt >= 250) {
        lastLineAt = nowMs();
        printLiveLine(figures, startedAt, lastLineAt);
      }
#ifdef RANGEVIEW_STORES
      if (toStore && nowMs() - figuresNotedAt >= 1000) {
        figuresNotedAt = nowMs();
        noteFigures(figures);
      }
#endif
      continue;
    }
    if (progress == kLinkFailed) {
      failed = true;
      break;
    }
    if (options.seconds > 0 && nowMs() - startedAt >= options.seconds * 1000) break;
    if (live && nowMs() - lastLineAt >= 250) {
      lastLineAt = nowMs();
      printLiveLine(figures, startedAt, lastLineAt);
    }
    waitReadable(link, 50);
  }
  const long long endedAt = nowMs();
  if (live) {
    printLiveLine(figures, startedAt, endedAt);
    fprintf(stderr, "\n");
  }
  if (!endRecording(figures)) failed = true;
  bool stopped = sendAll(link, kStopCommand, kCommandLength);
  if (stopped) noteStopSent();
  stopped = stopped && sendAll(link, kDisconnectCommand, kCommandLength);
  disarmLastChance();
  closeAfterPeer(link, kDisconnectWaitMs);
  WSACleanup();
  if (!stopped) printf("Failed to send stop command! Please cut off device's power directly.\n");
  else printf("Device is successfully stopped and disconnected!\n");
  printSummary(figures, startedAt, endedAt);
  return failed || !stopped ? 1 : 0;
}
