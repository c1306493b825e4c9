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
#include "store/store_writer.h"
#endif

namespace {

// Where every sensor's frames go, made before any sensor is started: no
// stream is started that could not be kept.
struct Outputs {
#ifdef RANGEVIEW_STORES
  std::unique_ptr<StoreWriter> store;
#endif
  std::vector<std::unique_ptr<TextSink>> texts;
  std::vector<std::unique_ptr<FrameSink>> sinks;

  bool open(const SeveralSensorsOptions &options) {
#ifdef RANGEVIEW_STORES
    if (isStoreName(options.out)) return openStore(options);
#endif
    const int64_t startTime = (int64_t)time(nullptr);
    for (const SensorAddress &sensor : options.sensors) {
      auto text = std::make_unique<TextSink>();
      const std::string name = sensorTextName(options.out, sensor.name);
      if (!text->open(name, startTime, sensor.name)) {
        const std::string shown = name.empty() ? "for " + sensor.name : name;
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
      groups.push_back(sensor.name);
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

  long long bytes() const {
#ifdef RANGEVIEW_STORES
    if (store) return store->bytesWritten();
#endif
    long long total = 0;
    for (const auto &sink : sinks) total += static_cast<const TextSink &>(*sink).bytesWritten();
    return total;
  }
};

void printLiveLine(const std::vector<std::unique_ptr<SensorCapture>> &captures, long long bytes, double seconds) {
  fprintf(stderr, "\r");
  for (const auto &capture : captures) {
    const LinkFigures figures = capture->figures();
    fprintf(stderr, "%s %ld frames %.1f/s  ", capture->sensor().name.c_str(), figures.frames,
            seconds > 0 ? figures.frames / seconds : 0.0);
  }
  fprintf(stderr, "%.1f MB  %02d:%02d:%02d ", bytes / 1e6, (int)(seconds / 3600), (int)(seconds / 60) % 60,
          (int)seconds % 60);
  fflush(stderr);
}

// A line for a sensor whose capture ended before it was asked to; false
// when it failed.
bool sayHowItEnded(SensorCapture &capture) {
  const SensorAddress &sensor = capture.sensor();
  const long kept = capture.sink().framesKept();
  if (capture.writeFailed()) {
    printf("WARN:\n  sensor %s: %s; its %ld frames are kept\n", sensor.name.c_str(), capture.writeFailure().c_str(),
           kept);
    return false;
  }
  if (capture.linkFailed()) {
    const int code = capture.failureCode();
    printf("WARN:\n  sensor %s (%s:%d): the link ended (%s); its %ld frames are kept, the other sensors go on\n",
           sensor.name.c_str(), sensor.address.c_str(), sensor.port,
           code == 0 ? "the sensor closed it" : ("recv failed: " + std::to_string(code)).c_str(), kept);
    return false;
  }
  return true;
}

void printSummary(SensorCapture &capture, double seconds) {
  const SensorAddress &sensor = capture.sensor();
  const LinkFigures figures = capture.figures();
  printf("sensor %s (%s:%d):\n", sensor.name.c_str(), sensor.address.c_str(), sensor.port);
  printf("  frames: %ld\n", capture.sink().framesKept());
  if (figures.frames != capture.sink().framesKept()) printf("  frames received: %ld\n", figures.frames);
  printf("  duration: %.2f s\n", seconds);
  printf("  mean rate: %.2f frames/s\n", figures.rate);
  printf("  median gap: %.3f ms, longest gap: %.3f ms, frames probably lost: %lld\n", figures.medianGapMs,
         figures.longestGapMs, figures.lostOverRun);
  printf("  written to %s\n", capture.sink().where().c_str());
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
  Outputs outputs;
  if (!outputs.open(options)) return 1;
  std::vector<std::unique_ptr<SensorCapture>> captures;
  bool failed = false;
  for (size_t i = 0; i < options.sensors.size() && !stopSignal; i++) {
    auto capture = std::make_unique<SensorCapture>(options.sensors[i], *outputs.sinks[i], options.frames);
    if (!capture->start()) {
      printf("WARN:\n  sensor %s not recorded; the other sensors go on\n", options.sensors[i].name.c_str());
      failed = true;
    }
    captures.push_back(std::move(capture));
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
      if (!sayHowItEnded(capture)) failed = true;
    }
    const long long now = nowMs();
    if (!running || stopSignal || (options.seconds > 0 && now - startedAt >= options.seconds * 1000)) break;
    if (live && now - lastLineAt >= 250) {
      lastLineAt = now;
      printLiveLine(captures, outputs.bytes(), (now - startedAt) / 1000.0);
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
    if (captures[i]->started() && !told[i] && !sayHowItEnded(*captures[i])) failed = true;
  if (live) {
    printLiveLine(captures, outputs.bytes(), (endedAt - startedAt) / 1000.0);
    fprintf(stderr, "\n");
  }
  for (auto &capture : captures) capture->sink().noteFigures(capture->figures());
  if (!outputs.finish()) failed = true;
  for (auto &capture : captures) {
    if (!capture->started()) continue;
    printf("sensor %s: ", capture->sensor().name.c_str());
    if (capture->stopSent()) {
      printf("Device is successfully stopped and disconnected!\n");
    } else {
      printf("Failed to send stop command! Please cut off device's power directly.\n");
      failed = true;
    }
  }
  for (auto &capture : captures)
    if (capture->started()) printSummary(*capture, (endedAt - startedAt) / 1000.0);
  printf("bytes written: %lld\n", outputs.bytes());
  return failed ? 1 : 0;
}
