/*
 * Runs the live sensors behind the player. startLiveRig connects each sensor, makes a store with
 * one group per connected sensor when asked, starts each stream into its RecentFrames, and hands
 * back one LiveRecording per sensor for the windows to follow. The file-scope `live` holds the
 * captures, kept frames and store that the other calls share. watchLiveRig, called again and
 * again, notes link figures into the store and reports sensors that ended. stopLiveRig ends and
 * joins every capture and closes the store, once, whether it is called directly or at exit.
 */
#include "player/live_rig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture/recent_frames.h"
#include "cli/command_line.h"
#include "capture/store_output.h"
#include "platform/steady_time.h"
#include "platform/utc_time.h"
#include "player/rig_play.h"

namespace {

// A live sensor's kept frames as a recording followed while it grows: its
// times on the rig's one clock, counted from the moment the rig started.
class LiveRecording : public FollowedRecording {
 public:
  // Every sensor started together gets the same steady and UTC origin, so the times of all strips
  // are offsets on one clock and line up.
  LiveRecording(const RecentFrames &kept, int64_t originSteadyUs, int64_t originUtcUs)
      : kept_(kept), originSteadyUs_(originSteadyUs), originUtcUs_(originUtcUs) {}

  // Only the arrivals past those already taken are asked for: with 10 times known and 3 new, it
  // asks from index 10 and frames becomes 13. `final` follows whether the kept frames were marked
  // ended.
  Growth look() override {
    std::vector<long long> arrivals;
    kept_.takeTimes((long)times_.size(), arrivals);
    for (long long at : arrivals) times_.push_back(at - originSteadyUs_);
    Growth growth;
    growth.frames = (long)times_.size();
    growth.final = kept_.ended();
    return growth;
  }
  // A frame the kept frames still hold reads whole; one they no longer hold, older than the
  // seconds kept, reads as damaged, and the text gives the span kept.
  FollowedRead readFrame(long i, RecordFrame &frame, SourceFault &fault) override {
    long long at = 0;
    if (kept_.read(i, frame, at)) return FollowedRead::kWhole;
    fault.text = "let go: the last " + std::to_string((int)RecentFrames::kKeptSeconds) + " s are kept";
    return FollowedRead::kDamaged;
  }
  const std::vector<int64_t> &times() const override { return times_; }
  int64_t originUtcUs() const override { return originUtcUs_; }
  void close() override {}

 private:
  // The kept frames sit behind a unique_ptr in `live`, so they stay put when the vectors holding
  // them grow.
  const RecentFrames &kept_;
  const int64_t originSteadyUs_, originUtcUs_;
  std::vector<int64_t> times_;
};

// `strip` is this sensor's index in `started`; `endSaid` keeps its end line to one.
struct LiveSensor {
  std::unique_ptr<SensorCapture> capture;
  std::unique_ptr<RecentFrames> kept;
  size_t strip = 0;
  bool endSaid = false;
};

// A sensor that never streamed (not reached, or it did not start): a strip
// with no frames, its band saying why.
struct EndedAtStart {
  size_t strip = 0;
  std::string why;
  std::unique_ptr<RecentFrames> none;  // its empty frames, when it has no capture's
};

// `stopped` starts true, so stopLiveRig before any start does nothing.
struct LiveRig {
  std::vector<LiveSensor> sensors;
  std::vector<EndedAtStart> endedAtStart;
  bool endedAtStartSaid = false;
  std::unique_ptr<StoreOutput> store;
  bool stopped = true;
} live;

// Registered with atexit, so an exit from anywhere still tells the sensors to stop.
void stopAtExit() { stopLiveRig(); }

}  // namespace

bool startLiveRig(const std::vector<SensorAddress> &sensors, const std::string &recordTo, const std::string &version,
                  const std::vector<std::string> &arguments,
                  std::vector<std::pair<std::string, std::unique_ptr<FollowedRecording>>> &started) {
  std::error_code error;
  // symlink_status counts a dangling link as existing too, so nothing at that path is replaced.
  if (!recordTo.empty() && std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(recordTo), error))) {
    // Refused before any sensor is reached, as the recorder refuses it.
    fprintf(stderr, "rangeview-play: cannot record to %s: %s\n", printable(recordTo).c_str(), std::strerror(EEXIST));
    return false;
  }
  // Cleared before atexit is registered, so later failures that call stopLiveRig do their work.
  live.stopped = false;
  atexit(stopAtExit);
  std::vector<SensorAddress> connected, unreached;
  for (const SensorAddress &sensor : sensors) {
    auto capture = std::make_unique<SensorCapture>(sensor, 0);
    printf("sensor %s: ", sensor.name.c_str());
    if (!capture->connect()) {
      unreached.push_back(sensor);
      continue;
    }
    LiveSensor one;
    one.capture = std::move(capture);
    live.sensors.push_back(std::move(one));
    connected.push_back(sensor);
  }
  if (live.sensors.empty()) {
    fprintf(stderr, "rangeview-play: no sensor could be reached\n");
    return false;
  }
  if (!recordTo.empty()) {
    // Groups follow connection order, the same order as live.sensors, so sink(s) below is sensor
    // s's group.
    std::vector<StoreOutput::Group> groups;
    for (const SensorAddress &sensor : connected) {
      StoreOutput::Group group;
      group.name = sensor.name, group.address = sensor.address, group.port = sensor.port, group.pose = sensor.pose;
      groups.push_back(group);
    }
    StoreOutput::Origin origin;
    origin.program = "rangeview-play";
    origin.version = version;
    origin.arguments = arguments;
    live.store = std::make_unique<StoreOutput>();
    std::string reason;
    if (!live.store->create(recordTo, origin, groups, reason)) {
      fprintf(stderr, "rangeview-play: cannot record to %s: %s\n", recordTo.c_str(), reason.c_str());
      live.store.reset();
      stopLiveRig();
      return false;
    }
  }
  // Taken once, after the store exists and before any stream starts, and shared by every
  // LiveRecording made below.
  const int64_t originSteadyUs = steadyUs(), originUtcUs = utcUs();
  std::vector<LiveSensor *> notStarted;
  for (size_t s = 0; s < live.sensors.size(); s++) {
    LiveSensor &sensor = live.sensors[s];
    const std::string name = sensor.capture->sensor().name;
    sensor.kept = std::make_unique<RecentFrames>(name, live.store ? &live.store->sink(s) : nullptr);
    if (!sensor.capture->startStream(*sensor.kept)) {
      fprintf(stderr, "rangeview-play: sensor %s did not start; the others go on\n", name.c_str());
      notStarted.push_back(&sensor);
      continue;
    }
    // The index this sensor's recording is about to take in `started`.
    sensor.strip = started.size();
    started.emplace_back(name, std::make_unique<LiveRecording>(*sensor.kept, originSteadyUs, originUtcUs));
  }
  if (started.empty()) {
    stopLiveRig();
    return false;
  }
  // The sensors that never streamed get their strips after those that do:
  // the first strip's frames are the rig's.
  for (LiveSensor *sensor : notStarted) {
    // Marked ended, its recording reports final with no frames; `endSaid` keeps watchLiveRig from
    // reporting it again, since its band comes from endedAtStart.
    sensor->kept->markEnded();
    sensor->endSaid = true;
    // No frames of its own here: its empty kept frames belong to its LiveSensor.
    live.endedAtStart.push_back({started.size(), "it did not start", nullptr});
    started.emplace_back(sensor->capture->sensor().name,
                         std::make_unique<LiveRecording>(*sensor->kept, originSteadyUs, originUtcUs));
  }
  for (const SensorAddress &sensor : unreached) {
    // An unreached sensor has no LiveSensor, so its empty kept frames, with no store sink, are
    // owned by this entry. With A started, B not started and C unreached, the strips are A 0, B 1,
    // C 2.
    EndedAtStart ended{started.size(), "it could not be reached", std::make_unique<RecentFrames>(sensor.name, nullptr)};
    ended.none->markEnded();
    started.emplace_back(sensor.name, std::make_unique<LiveRecording>(*ended.none, originSteadyUs, originUtcUs));
    live.endedAtStart.push_back(std::move(ended));
  }
  return true;
}

bool liveRigRunning() { return !live.stopped; }

// After startLiveRig every sensor in the list has kept frames; with no sensors the answer is 0.
long liveRigFirstKept() {
  for (const LiveSensor &sensor : live.sensors)
    if (sensor.kept) return sensor.kept->first();
  return 0;
}

void watchLiveRig() {
  // The link's figures go into the recording as the recorder notes them, once a second.
  static long long notedAtUs = 0;
  // With a store, at most once a second, each started capture's link figures go into its kept
  // frames.
  if (live.store && steadyUs() - notedAtUs >= 1000000) {
    notedAtUs = steadyUs();
    for (LiveSensor &sensor : live.sensors)
      if (sensor.capture && sensor.capture->started()) sensor.kept->noteFigures(sensor.capture->figures());
  }
  // The bands of sensors that never streamed are set on the first call only.
  if (!live.endedAtStartSaid)
    for (const EndedAtStart &ended : live.endedAtStart) markRigMemberEnded(ended.strip, ended.why);
  live.endedAtStartSaid = true;
  for (LiveSensor &sensor : live.sensors) {
    // A sensor is reported once, only after its capture has started and then ended.
    if (!sensor.capture || !sensor.capture->started() || sensor.endSaid || !sensor.capture->ended()) continue;
    sensor.endSaid = true;
    sensor.kept->markEnded();
    const SensorAddress &address = sensor.capture->sensor();
    const int code = sensor.capture->failureCode();
    // A write failure is named first; failing that, code 0 means the sensor closed the link, and
    // any other code is a recv failure.
    const std::string why = sensor.capture->writeFailed() ? sensor.capture->writeFailure()
                            : code == 0                   ? std::string("the sensor closed the link")
                                                          : "recv failed: " + std::to_string(code);
    printf("WARN:\n  sensor %s (%s:%d): the link ended (%s); its frames stay, the other sensors go on\n",
           address.name.c_str(), address.address.c_str(), address.port, why.c_str());
    markRigMemberEnded(sensor.strip, why);
  }
}

void stopLiveRig() {
  if (live.stopped) return;
  live.stopped = true;
  // Every capture is ended before any is joined, so the sensors wind down together rather than one
  // after another.
  for (LiveSensor &sensor : live.sensors) sensor.capture->end();
  for (LiveSensor &sensor : live.sensors) {
    sensor.capture->join();
    if (!sensor.capture->started()) {
      sensor.capture->disconnect();  // told to stop when it had been sent a command
      continue;
    }
    printf("sensor %s: %s\n", sensor.capture->sensor().name.c_str(),
           sensor.capture->stopSent() ? "Device is successfully stopped and disconnected!"
                                      : "Failed to send stop command! Please cut off device's power directly.");
  }
  // The captures go now, while the link layer that keeps their receivers is
  // still there; their kept frames stay for the windows until the end.
  for (LiveSensor &sensor : live.sensors) {
    // The last figures are noted before the capture goes, and marking the kept frames ended lets
    // the windows see them as final.
    if (sensor.kept && sensor.capture->started()) sensor.kept->noteFigures(sensor.capture->figures());
    if (sensor.kept) sensor.kept->markEnded();
    sensor.capture.reset();
  }
  // The store is closed last, once every capture is gone.
  if (live.store) {
    std::string reason;
    if (!live.store->close(reason)) fprintf(stderr, "rangeview-play: the recording %s: %s\n", live.store->path().c_str(), reason.c_str());
    else printf("recorded to %s\n", live.store->path().c_str());
  }
  // Flushed so these lines appear even when an exit follows.
  fflush(stdout);
}
