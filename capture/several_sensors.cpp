#include "capture/several_sensors.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "cli/stop_signals.h"
#include "platform/files.h"
#include "record/record_naming.h"
#include "platform/steady_time.h"
#ifdef RANGEVIEW_STORES
#include "capture/store_sink.h"
#include "store/sensor_attributes.h"
#include "store/store_layout.h"
#include "store/store_writer.h"
#endif

namespace {

// Where every sensor's frames go, made before any sensor is started: no
// stream is started that could not be kept.
struct Outputs {
#ifdef RANGEVIEW_STORES
  std::unique_ptr<StoreWriter> store;
#endif
  std::vector<std::unique_ptr<FrameSink>> sinks;

  bool open(const SeveralSensorsOptions &options) {
#ifdef RANGEVIEW_STORES
    if (isStoreName(options.out)) return openStore(options);
#endif
    const int64_t startTime = (int64_t)time(nullptr);
    for (const SensorAddress &sensor : options.sensors) {
      auto text = std::make_unique<TextSink>(options.oneSensor);
      const std::string name = options.oneSensor ? options.out : sensorTextName(options.out, sensor.name);
      if (!text->open(name, startTime, sensor.name)) {
        const std::string shown = !name.empty() ? name : options.oneSensor ? text->where() : "for " + sensor.name;
        printf("WARN:\n  Cannot create file %s: %s.\n", shown.c_str(), std::strerror(errno));
        finish();  // the files made so far hold nothing: removed
        return false;
      }
      sinks.push_back(std::move(text));
    }
    return true;
  }

#ifdef RANGEVIEW_STORES
  bool openStore(const SeveralSensorsOptions &options) {
    std::vector<std::string> groups;
    std::vector<nlohmann::json> attributes;
    for (const SensorAddress &sensor : options.sensors) {
      groups.push_back(options.oneSensor ? kDefaultGroup : sensor.name);
      attributes.push_back(sensorAttributes("rangeview-record", options.version, sensor.address, sensor.port));
    }
    store = std::make_unique<StoreWriter>();
    std::string reason;
    if (!store->create(options.out, groups, attributes, reason)) {
      printf("WARN:\n  Can't create the store %s: %s\n", options.out.c_str(), reason.c_str());
      return false;
    }
    for (size_t g = 0; g < groups.size(); g++) sinks.push_back(std::make_unique<StoreSink>(*store, g, groups[g]));
    return true;
  }
#endif

  // False after saying why when the last writes failed.
  bool finish() {
    bool finished = true;
    for (auto &sink : sinks) {
      std::string reason;
      if (!sink->finish(reason)) printf("WARN:\n  %s\n", reason.c_str()), finished = false;
    }
#ifdef RANGEVIEW_STORES
    std::string reason;
    if (store && !store->close(reason)) {
      printf("WARN:\n  %s; the store keeps its frames written before\n", reason.c_str());
      finished = false;
    }
#endif
    return finished;
  }

  bool toStore() const {
#ifdef RANGEVIEW_STORES
    return store != nullptr;
#else
    return false;
#endif
  }

  // Where the frames went, as the one-sensor summary names it.
  std::string where() const {
#ifdef RANGEVIEW_STORES
    if (store) return store->path();
#endif
    return sinks.empty() ? "" : sinks[0]->where();
  }

  long long bytes() const {
#ifdef RANGEVIEW_STORES
    if (store) return store->bytesWritten();
#endif
    long long total = 0;
    for (const auto &sink : sinks) total += static_cast<const TextSink &>(*sink).bytesWritten();
    return total;
  }
};

void printLiveLine(const std::vector<std::unique_ptr<SensorCapture>> &captures, const SeveralSensorsOptions &options,
                   long long bytes, double seconds) {
  fprintf(stderr, "\r");
  for (const auto &capture : captures) {
    const LinkFigures figures = capture->figures();
    const double rate = seconds > 0 ? figures.frames / seconds : 0.0;
    if (options.oneSensor) fprintf(stderr, "%8ld frames  %7.1f frames/s  ", figures.frames, rate);
    else fprintf(stderr, "%s %ld frames %.1f/s  ", capture->sensor().name.c_str(), figures.frames, rate);
  }
  fprintf(stderr, options.oneSensor ? "%8.1f MB  %02d:%02d:%02d " : "%.1f MB  %02d:%02d:%02d ", bytes / 1e6,
          (int)(seconds / 3600), (int)(seconds / 60) % 60, (int)seconds % 60);
  fflush(stderr);
}

// A line for a sensor whose capture ended before it was asked to; false
// when it failed.
bool sayHowItEnded(SensorCapture &capture, const Outputs &outputs, bool oneSensor) {
  const SensorAddress &sensor = capture.sensor();
  const long kept = capture.sink().framesKept();
  if (capture.writeFailed()) {
    if (!oneSensor)
      printf("WARN:\n  sensor %s: %s; its %ld frames are kept\n", sensor.name.c_str(), capture.writeFailure().c_str(),
             kept);
    else if (outputs.toStore())
      printf("WARN:\n  %s; recording stopped, the store keeps its %ld frames\n", capture.writeFailure().c_str(), kept);
    else
      printf("WARN:\n  %s\n", capture.writeFailure().c_str());  // the viewer's words, from the sink
    return false;
  }
  if (capture.linkFailed()) {
    const int code = capture.failureCode();
    if (oneSensor)
      printf("recv failed: %d\n", code);
    else
      printf("WARN:\n  sensor %s (%s:%d): the link ended (%s); its %ld frames are kept, the other sensors go on\n",
             sensor.name.c_str(), sensor.address.c_str(), sensor.port,
             code == 0 ? "the sensor closed it" : ("recv failed: " + std::to_string(code)).c_str(), kept);
    return false;
  }
  return true;
}

void printSummary(SensorCapture &capture, double seconds, bool oneSensor) {
  const SensorAddress &sensor = capture.sensor();
  const LinkFigures figures = capture.figures();
  const char *indent = oneSensor ? "" : "  ";
  if (!oneSensor) printf("sensor %s (%s:%d):\n", sensor.name.c_str(), sensor.address.c_str(), sensor.port);
  printf("%sframes: %ld\n", indent, capture.sink().framesKept());
  if (figures.frames != capture.sink().framesKept()) printf("%sframes received: %ld\n", indent, figures.frames);
  printf("%sduration: %.2f s\n", indent, seconds);
  printf("%smean rate: %.2f frames/s\n", indent, figures.rate);
  printf("%smedian gap: %.3f ms, longest gap: %.3f ms, frames probably lost: %lld\n", indent, figures.medianGapMs,
         figures.longestGapMs, figures.lost);
  if (!oneSensor) printf("  written to %s\n", capture.sink().where().c_str());
}

void sayStopped(SensorCapture &capture, bool oneSensor) {
  if (!oneSensor) printf("sensor %s: ", capture.sensor().name.c_str());
  if (capture.stopSent()) printf("Device is successfully stopped and disconnected!\n");
  else printf("Failed to send stop command! Please cut off device's power directly.\n");
}

}  // namespace

std::string sensorTextName(const std::string &out, const std::string &sensor) {
  if (out.empty()) return out;
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.find_last_of('.');
  const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return hasSuffix ? out.substr(0, dot) + "-" + sensor + out.substr(dot) : out + "-" + sensor;
}

int recordSeveralSensors(const SeveralSensorsOptions &options) {
  const bool one = options.oneSensor;
  Outputs outputs;
  std::vector<std::unique_ptr<SensorCapture>> captures;
  bool failed = false;
  if (one) {
    // Connected first: a sensor that cannot be reached leaves no file.
    auto capture = std::make_unique<SensorCapture>(options.sensors[0], options.frames);
    if (!capture->connect()) return 1;
    if (!outputs.open(options)) return 1;  // the capture's end closes the link, no command sent
    if (!capture->startStream(*outputs.sinks[0])) {
      outputs.finish();
      return 1;
    }
    captures.push_back(std::move(capture));
  } else {
    if (!outputs.open(options)) return 1;
    for (size_t i = 0; i < options.sensors.size() && !stopSignal; i++) {
      auto capture = std::make_unique<SensorCapture>(options.sensors[i], options.frames);
      if (!capture->start(*outputs.sinks[i])) {
        printf("WARN:\n  sensor %s not recorded; the other sensors go on\n", options.sensors[i].name.c_str());
        failed = true;
      }
      captures.push_back(std::move(capture));
    }
  }

  const bool live = isTerminal(stderr);
  const long long startedAt = nowMs();
  long long lastLineAt = 0, figuresNotedAt = 0;
  std::vector<bool> told(captures.size(), false);
  for (;;) {
    bool running = false;
    for (size_t i = 0; i < captures.size(); i++) {
      SensorCapture &capture = *captures[i];
      if (!capture.started() || told[i]) continue;
      if (!capture.ended()) {
        running = true;
        continue;
      }
      told[i] = true;
      if (!sayHowItEnded(capture, outputs, one)) failed = true;
    }
    const long long now = nowMs();
    if (!running || stopSignal || (options.seconds > 0 && now - startedAt >= options.seconds * 1000)) break;
    if (live && now - lastLineAt >= 250) {
      lastLineAt = now;
      printLiveLine(captures, options, outputs.bytes(), (now - startedAt) / 1000.0);
    }
    if (now - figuresNotedAt >= 1000) {
      figuresNotedAt = now;
      for (auto &capture : captures) capture->sink().noteFigures(capture->figures());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long long endedAt = nowMs();
  for (auto &capture : captures) capture->end();
  for (auto &capture : captures) capture->join();
  for (size_t i = 0; i < captures.size(); i++)
    if (captures[i]->started() && !told[i] && !sayHowItEnded(*captures[i], outputs, one)) failed = true;
  if (live) {
    printLiveLine(captures, options, outputs.bytes(), (endedAt - startedAt) / 1000.0);
    fprintf(stderr, "\n");
  }
  for (auto &capture : captures) capture->sink().noteFigures(capture->figures());
  if (!outputs.finish()) failed = true;
  for (auto &capture : captures) {
    if (!capture->started()) continue;
    sayStopped(*capture, one);
    if (!capture->stopSent()) failed = true;
  }
  for (auto &capture : captures)
    if (capture->started()) printSummary(*capture, (endedAt - startedAt) / 1000.0, one);
  if (one) printf("bytes written: %lld to %s\n", outputs.bytes(), outputs.where().c_str());
  else printf("bytes written: %lld\n", outputs.bytes());
  return failed ? 1 : 0;
}
