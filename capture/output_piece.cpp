#include "capture/output_piece.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef RANGEVIEW_STORES
#include "capture/store_sink.h"
#include "store/sensor_attributes.h"
#include "store/store_layout.h"
#endif

namespace {

// Names made from the time tried before giving up, as the viewer tries them.
const int kNameAttempts = 1000;
const char kProgram[] = "rangeview-record";

}  // namespace

bool OutputPiece::open(const PieceSettings &settings, int64_t startTime, const PieceContext &context) {
  for (const SensorAddress &sensor : settings.sensors) sensorNames_.push_back(sensor.name);
#ifdef RANGEVIEW_STORES
  if (settings.naming.format == OutputFormat::kStore) return openStore(settings, startTime, context);
#else
  (void)context;
#endif
  return openTexts(settings, startTime);
}

bool OutputPiece::openTexts(const PieceSettings &settings, int64_t startTime) {
  for (const SensorAddress &sensor : settings.sensors) {
    auto text = std::make_unique<TextSink>(settings.oneSensor);
    const std::string label = settings.oneSensor ? "" : sensor.name;
    std::string name;
    bool opened = false;
    for (int attempt = 1; attempt <= kNameAttempts && !opened; attempt++) {
      name = outputName(settings.naming, startTime, attempt, label);
      opened = text->open(name, startTime, label);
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

#ifdef RANGEVIEW_STORES
bool OutputPiece::openStore(const PieceSettings &settings, int64_t startTime, const PieceContext &context) {
  std::vector<std::string> groups;
  std::vector<nlohmann::json> attributes;
  for (size_t s = 0; s < settings.sensors.size(); s++) {
    const SensorAddress &sensor = settings.sensors[s];
    groups.push_back(settings.oneSensor ? kDefaultGroup : sensor.name);
    attributes.push_back(sensorAttributes(kProgram, settings.version, sensor.address, sensor.port));
    if (context.number > 0) attributes.back()["frames_before"] = context.framesBefore.at(s);
  }
  nlohmann::json root = storeAttributes(kProgram, settings.version, settings.arguments, (int64_t)time(nullptr));
  if (context.number > 0) root["piece"] = context.number;
  for (int attempt = 1;; attempt++) {
    const std::string name = outputName(settings.naming, startTime, attempt, "");
    store_ = std::make_unique<StoreWriter>();
    store_->describe(root);
    if (context.clockSteadyUs != 0 || context.clockUtcUs != 0) {
      StoreWriter::Clock clock;
      clock.steadyUs = context.clockSteadyUs;
      clock.utcUs = context.clockUtcUs;
      store_->useClock(clock);
    }
    std::string reason;
    if (store_->create(name, groups, attributes, reason)) break;
    if (!store_->nameTaken() || !namedAfterTime(settings.naming) || attempt >= kNameAttempts) {
      printf("WARN:\n  Can't create the store %s: %s\n", name.c_str(), reason.c_str());
      store_.reset();
      return false;
    }
  }
  for (size_t g = 0; g < groups.size(); g++) sinks_.push_back(std::make_unique<StoreSink>(*store_, g, groups[g]));
  return true;
}
#endif

bool OutputPiece::finish() {
  bool finished = true;
  for (auto &sink : sinks_) {
    std::string reason;
    if (!sink->finish(reason)) printf("WARN:\n  %s\n", reason.c_str()), finished = false;
  }
#ifdef RANGEVIEW_STORES
  std::string reason;
  if (store_ && !store_->close(reason)) {
    printf("WARN:\n  %s; the store keeps its frames written before\n", reason.c_str());
    finished = false;
  }
#endif
  return finished;
}

bool OutputPiece::toStore() const {
#ifdef RANGEVIEW_STORES
  return store_ != nullptr;
#else
  return false;
#endif
}

std::string OutputPiece::where() const {
#ifdef RANGEVIEW_STORES
  if (store_) return store_->path();
#endif
  return sinks_.empty() ? "" : sinks_[0]->where();
}

std::vector<std::string> OutputPiece::contents() const {
  std::vector<std::string> lines;
#ifdef RANGEVIEW_STORES
  if (store_) {
    std::string frames;
    for (size_t s = 0; s < sinks_.size(); s++)
      frames += (s > 0 ? ", " : "") + (sinks_.size() > 1 ? sensorNames_[s] + " " : "") +
                std::to_string(sinks_[s]->framesKept());
    lines.push_back(store_->path() + ": " + frames + " frames");
    return lines;
  }
#endif
  for (const auto &sink : sinks_)
    lines.push_back(sink->where() + ": " + std::to_string(sink->framesKept()) + " frames");
  return lines;
}

long long OutputPiece::bytes() const {
#ifdef RANGEVIEW_STORES
  if (store_) return store_->bytesWritten();
#endif
  long long total = 0;
  for (const auto &sink : sinks_) total += static_cast<const TextSink &>(*sink).bytesWritten();
  return total;
}
