/*
 * Runs one recording of one or more sensors: it opens RecordingOutputs, connects and starts a
 * SensorCapture per sensor into its sink, then polls every 20 ms to report captures that ended by
 * themselves, draw a live line on a terminal and pass link figures to the sinks each second. When
 * that loop ends it ends and joins every receiver, reports the rest, finishes the outputs and
 * prints stop, summary and byte lines, returning 1 when anything failed.
 */
#include "capture/several_sensors.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "capture/recording_outputs.h"
#include "cli/stop_signals.h"
#include "platform/files.h"
#include "platform/steady_time.h"

namespace {

void printLiveLine(const std::vector<std::unique_ptr<SensorCapture>> &captures, const SeveralSensorsOptions &options,
                   long long bytes, double seconds) {
  // The leading carriage return makes each call overwrite the previous live line; only the final
  // call adds a newline after it.
  fprintf(stderr, "\r");
  for (const auto &capture : captures) {
    const LinkFigures figures = capture->figures();
    // Frames received over the seconds since start; 0 before any time has passed, so there is no
    // division by zero.
    const double rate = seconds > 0 ? figures.frames / seconds : 0.0;
    if (options.oneSensor) fprintf(stderr, "%8ld frames  %7.1f frames/s  ", figures.frames, rate);
    else fprintf(stderr, "%s %ld frames %.1f/s  ", capture->sensor().name.c_str(), figures.frames, rate);
  }
  // Elapsed seconds as hours, minutes and seconds: 3725.4 s prints 01:02:05.
  fprintf(stderr, options.oneSensor ? "%8.1f MB  %02d:%02d:%02d " : "%.1f MB  %02d:%02d:%02d ", bytes / 1e6,
          (int)(seconds / 3600), (int)(seconds / 60) % 60, (int)seconds % 60);
  fflush(stderr);
}

// A line for a sensor whose capture ended before it was asked to; false
// when it failed.
bool sayHowItEnded(SensorCapture &capture, const RecordingOutputs &outputs, bool oneSensor) {
  const SensorAddress &sensor = capture.sensor();
  const long kept = capture.sink().framesKept();
  // A write failure is checked first, so a capture whose sink failed is reported as that even when
  // its link also ended.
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
  // The received count appears only when it differs from the frames kept.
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

int recordSeveralSensors(const SeveralSensorsOptions &options) {
  const bool one = options.oneSensor;
  PieceSettings settings;
  settings.sensors = options.sensors;
  settings.naming.format = options.format;
  settings.naming.out = options.out;
  settings.naming.pieces = options.rotateUs > 0;
  settings.oneSensor = one;
  settings.version = options.version;
  settings.arguments = options.arguments;
  settings.unit = options.unit;
  RecordingOutputs outputs(settings, options.rotateUs);
  std::vector<std::unique_ptr<SensorCapture>> captures;
  bool failed = false;
  if (one) {
    // Connected first: a sensor that cannot be reached leaves no file.
    auto capture = std::make_unique<SensorCapture>(options.sensors[0], options.frames);
    if (!capture->connect()) return 1;
    if (!outputs.open()) return 1;  // the capture's end closes the link, no command sent
    // The output exists before the stream starts; on a failed start, finish() still closes the
    // piece just opened.
    if (!capture->startStream(outputs.sink(0))) {
      outputs.finish();
      return 1;
    }
    captures.push_back(std::move(capture));
  } else {
    if (!outputs.open()) return 1;
    // A sensor that fails to start stays in captures but never started(), so every later loop
    // skips it and captures[i] still matches sink i; a stop signal stops starting the rest.
    for (size_t i = 0; i < options.sensors.size() && !stopSignal; i++) {
      auto capture = std::make_unique<SensorCapture>(options.sensors[i], options.frames);
      if (!capture->start(outputs.sink(i))) {
        printf("WARN:\n  sensor %s not recorded; the other sensors go on\n", options.sensors[i].name.c_str());
        failed = true;
      }
      captures.push_back(std::move(capture));
    }
  }

  const bool live = isTerminal(stderr);
  const long long startedAt = nowMs();
  long long lastLineAt = 0, figuresNotedAt = 0;
  // Marks a capture as reported, so each one gets its line once, either in the loop or after the
  // joins.
  std::vector<bool> told(captures.size(), false);
  // When each sensor's frames ended: one that took its frames before the others has its own duration.
  std::vector<long long> endedAtMs(captures.size(), 0);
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
      // Seen up to one 20 ms poll late; this becomes its own duration in the summary.
      endedAtMs[i] = nowMs();
      if (!sayHowItEnded(capture, outputs, one)) failed = true;
    }
    const long long now = nowMs();
    // Three things end the loop: no started capture still running (also when none started), a stop
    // signal, or the time limit, e.g. seconds 2.5 stops once 2500 ms have passed.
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
  // Taken before ending and joining, so the wait for the receivers is not counted in the
  // durations.
  const long long endedAt = nowMs();
  // All are asked to end before any is joined, so the receivers wind down together rather than one
  // join at a time.
  for (auto &capture : captures) capture->end();
  for (auto &capture : captures) capture->join();
  for (size_t i = 0; i < captures.size(); i++)
    if (captures[i]->started() && !told[i] && !sayHowItEnded(*captures[i], outputs, one)) failed = true;
  if (live) {
    printLiveLine(captures, options, outputs.bytes(), (endedAt - startedAt) / 1000.0);
    fprintf(stderr, "\n");
  }
  // The last figures are noted after the joins and before the outputs finish.
  for (auto &capture : captures) capture->sink().noteFigures(capture->figures());
  if (!outputs.finish()) failed = true;
  for (auto &capture : captures) {
    if (!capture->started()) continue;
    sayStopped(*capture, one);
    if (!capture->stopSent()) failed = true;
  }
  // A sensor that ended alone uses its own end time; the others use the loop's end.
  for (size_t i = 0; i < captures.size(); i++)
    if (captures[i]->started())
      printSummary(*captures[i], ((endedAtMs[i] != 0 ? endedAtMs[i] : endedAt) - startedAt) / 1000.0, one);
  if (options.rotateUs > 0) {
    const int pieces = outputs.pieces();
    printf("bytes written: %lld to %d piece%s:\n", outputs.bytes(), pieces, pieces == 1 ? "" : "s");
    for (const std::string &line : outputs.contents()) printf("  %s\n", line.c_str());
  } else if (one) {
    printf("bytes written: %lld to %s\n", outputs.bytes(), outputs.where().c_str());
  } else {
    printf("bytes written: %lld\n", outputs.bytes());
  }
  return failed ? 1 : 0;
}
