/*
 * Opens and serves the outputs of one piece of a recording: one store with a group per sensor, or
 * a text file each, chosen by the naming's format. Names come from outputName with rising attempt
 * numbers. Every accessor branches on store_: the store's own per-group sinks when it exists,
 * otherwise the TextSinks held in sinks_.
 */
#include "capture/output_piece.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Names made from the time tried before giving up, as the viewer tries them.
const int kNameAttempts = 1000;
// The program name written into each store's origin.
const char kProgram[] = "rangeview-record";

}  // namespace

bool OutputPiece::open(const PieceSettings &settings, int64_t startTime, const PieceContext &context) {
  // Names are kept for both formats: with a store, they give sinkCount and the per-sensor counts
  // in contents.
  for (const SensorAddress &sensor : settings.sensors) sensorNames_.push_back(sensor.name);
  if (settings.naming.format == OutputFormat::kStore) return openStore(settings, startTime, context);
  return openTexts(settings, startTime);
}

bool OutputPiece::openTexts(const PieceSettings &settings, int64_t startTime) {
  for (const SensorAddress &sensor : settings.sensors) {
    // oneSensor turns on the viewer's wording about the file; with several sensors, each file's
    // label is its sensor's name.
    auto text = std::make_unique<TextSink>(settings.oneSensor);
    const std::string label = settings.oneSensor ? "" : sensor.name;
    std::string name;
    bool opened = false;
    for (int attempt = 1; attempt <= kNameAttempts && !opened; attempt++) {
      name = outputName(settings.naming, startTime, attempt, label);
      opened = text->open(name, startTime, label);
      // Only a taken name (EEXIST) made from the time is tried again with the next attempt. Any
      // other error, or a name of the user's, stops at once and leaves errno for the warning.
      if (!opened && (errno != EEXIST || !namedAfterTime(settings.naming))) break;
    }
    if (!opened) {
      printf("WARN:\n  Cannot create file %s: %s.\n", name.c_str(), std::strerror(errno));
      finish();  // the files made so far hold nothing: removed
      return false;
    }
    sinks_.push_back(std::move(text));
  }
  return true;
}

bool OutputPiece::openStore(const PieceSettings &settings, int64_t startTime, const PieceContext &context) {
  std::vector<StoreOutput::Group> groups;
  for (size_t s = 0; s < settings.sensors.size(); s++) {
    StoreOutput::Group group;
    if (!settings.oneSensor) group.name = settings.sensors[s].name;
    group.address = settings.sensors[s].address;
    group.port = settings.sensors[s].port;
    // A recording that is not cut leaves framesBefore at 0; otherwise at throws if the context
    // holds fewer counts than sensors.
    if (context.number > 0) group.framesBefore = context.framesBefore.at(s);
    if (settings.oneSensor) group.unit = settings.unit;
    group.pose = settings.sensors[s].pose;
    groups.push_back(group);
  }
  StoreOutput::Origin origin;
  origin.program = kProgram;
  origin.version = settings.version;
  origin.arguments = settings.arguments;
  origin.piece = context.number;
  origin.clockSteadyUs = context.clockSteadyUs;
  origin.clockUtcUs = context.clockUtcUs;
  // Each attempt makes a fresh StoreOutput. The loop ends on success or at the check below, after
  // at most kNameAttempts tries.
  for (int attempt = 1;; attempt++) {
    const std::string name = outputName(settings.naming, startTime, attempt, "");
    auto store = std::make_unique<StoreOutput>();
    std::string reason;
    if (store->create(name, origin, groups, reason)) {
      store_ = std::move(store);
      break;
    }
    if (!store->nameTaken() || !namedAfterTime(settings.naming) || attempt >= kNameAttempts) {
      printf("WARN:\n  Can't create the store %s: %s\n", name.c_str(), reason.c_str());
      return false;
    }
  }
  return true;
}

bool OutputPiece::finish() {
  bool finished = true;
  for (size_t s = 0; s < sinkCount(); s++) {
    std::string reason;
    // Every sink is finished even after one fails, so each failure gets its own warning.
    if (!sink(s).finish(reason)) printf("WARN:\n  %s\n", reason.c_str()), finished = false;
  }
  std::string reason;
  if (store_ && !store_->close(reason)) {
    printf("WARN:\n  %s; the store keeps its frames written before\n", reason.c_str());
    finished = false;
  }
  return finished;
}

FrameSink &OutputPiece::sink(size_t sensor) { return store_ ? store_->sink(sensor) : *sinks_[sensor]; }

size_t OutputPiece::sinkCount() const { return store_ ? sensorNames_.size() : sinks_.size(); }

bool OutputPiece::toStore() const { return store_ != nullptr; }

std::string OutputPiece::where() const {
  if (store_) return store_->path();
  return sinks_.empty() ? "" : sinks_[0]->where();
}

std::vector<std::string> OutputPiece::contents() const {
  std::vector<std::string> lines;
  if (store_) {
    std::string frames;
    for (size_t s = 0; s < sensorNames_.size(); s++)
      frames += (s > 0 ? ", " : "") + (sensorNames_.size() > 1 ? sensorNames_[s] + " " : "") +
                std::to_string(store_->sink(s).framesKept());
    lines.push_back(store_->path() + ": " + frames + " frames");
    return lines;
  }
  for (const auto &sink : sinks_)
    lines.push_back(sink->where() + ": " + std::to_string(sink->framesKept()) + " frames");
  return lines;
}

long long OutputPiece::bytes() const {
  if (store_) return store_->bytesWritten();
  long long total = 0;
  // The cast holds because only openTexts fills sinks_, and only with TextSinks.
  for (const auto &sink : sinks_) total += static_cast<const TextSink &>(*sink).bytesWritten();
  return total;
}
