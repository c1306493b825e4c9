/*
 * Implements StoreOutput twice: with RANGEVIEW_STORES defined it wraps a StoreWriter and one
 * StoreSink per group, and without it every method is a stub whose create() fails with a reason.
 * In the store build, create() gathers each group's name and attributes and the root attributes,
 * sets the optional shared clock, creates the store and then the sinks; the other methods pass
 * straight through to the writer.
 */
#include "capture/store_output.h"

#include <ctime>
#include <stdexcept>

#ifdef RANGEVIEW_STORES
#include "capture/store_sink.h"
#include "store/sensor_attributes.h"
#include "store/store_layout.h"
#include "store/store_writer.h"

struct StoreOutput::Writer {
  StoreWriter store;
  std::vector<std::unique_ptr<StoreSink>> sinks;
};

StoreOutput::StoreOutput() : writer_(std::make_unique<Writer>()) {}
StoreOutput::~StoreOutput() = default;

bool StoreOutput::available() { return true; }

bool StoreOutput::create(const std::string &utf8Path, const Origin &origin, const std::vector<Group> &groups,
                         std::string &reason) {
  std::vector<std::string> names;
  std::vector<nlohmann::json> attributes;
  for (const Group &group : groups) {
    // A group without a name, as in a one-sensor store, gets kDefaultGroup.
    names.push_back(group.name.empty() ? kDefaultGroup : group.name);
    attributes.push_back(sensorAttributes(origin.program, origin.version, group.address, group.port));
    // -1 means the recording is not cut and leaves the attribute out; 0 is still written.
    if (group.framesBefore >= 0) attributes.back()["frames_before"] = group.framesBefore;
    if (!group.unit.empty()) attributes.back()["unit"] = group.unit;
    if (group.pose) attributes.back()["pose"] = poseAttribute(*group.pose);
  }
  nlohmann::json root = storeAttributes(origin.program, origin.version, origin.arguments, (int64_t)time(nullptr));
  // Piece 0, a recording not cut, adds no piece attribute to the root.
  if (origin.piece > 0) root["piece"] = origin.piece;
  StoreWriter &store = writer_->store;
  store.describe(root);
  // Only a pair other than (0, 0) replaces the store's own clock, so the pieces of one recording
  // tell times on its one clock.
  if (origin.clockSteadyUs != 0 || origin.clockUtcUs != 0) {
    StoreWriter::Clock clock;
    clock.steadyUs = origin.clockSteadyUs;
    clock.utcUs = origin.clockUtcUs;
    store.useClock(clock);
  }
  if (!store.create(utf8Path, names, attributes, reason)) return false;
  // Sinks are made only after create succeeds; sink() uses at(), so an index past them, or a call
  // before create, throws std::out_of_range.
  for (size_t g = 0; g < names.size(); g++) writer_->sinks.push_back(std::make_unique<StoreSink>(store, g, names[g]));
  return true;
}

bool StoreOutput::nameTaken() const { return writer_->store.nameTaken(); }
FrameSink &StoreOutput::sink(size_t group) { return *writer_->sinks.at(group); }
const FrameSink &StoreOutput::sink(size_t group) const { return *writer_->sinks.at(group); }

void StoreOutput::noteCounts(size_t group, long framesReceived, long long framesProbablyLost) {
  writer_->store.updateAttributes(group, {{"frames_received", framesReceived},
                                          {"frames_probably_lost", framesProbablyLost}});
}

// A store that is not open counts as closed well, leaving reason untouched.
bool StoreOutput::close(std::string &reason) { return !writer_->store.isOpen() || writer_->store.close(reason); }
std::string StoreOutput::path() const { return writer_->store.path(); }
long long StoreOutput::bytesWritten() const { return writer_->store.bytesWritten(); }
long StoreOutput::framesOnDisk(size_t group) const { return writer_->store.framesOnDisk(group); }
int StoreOutput::failureError() const { return writer_->store.failureError(); }

#else

struct StoreOutput::Writer {};

StoreOutput::StoreOutput() = default;
StoreOutput::~StoreOutput() = default;

bool StoreOutput::available() { return false; }

bool StoreOutput::create(const std::string &, const Origin &, const std::vector<Group> &, std::string &reason) {
  reason = "this build writes no Zarr stores";
  return false;
}

bool StoreOutput::nameTaken() const { return false; }
// No store ever exists in this build, so asking for a sink throws.
FrameSink &StoreOutput::sink(size_t) { throw std::logic_error("no store was created"); }
const FrameSink &StoreOutput::sink(size_t) const { throw std::logic_error("no store was created"); }
void StoreOutput::noteCounts(size_t, long, long long) {}
bool StoreOutput::close(std::string &) { return true; }
std::string StoreOutput::path() const { return ""; }
long long StoreOutput::bytesWritten() const { return 0; }
long StoreOutput::framesOnDisk(size_t) const { return 0; }
int StoreOutput::failureError() const { return 0; }

#endif
