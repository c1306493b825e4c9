#include "recording/followed_recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/steady_time.h"
#include "record/frame_index.h"
#include "record/record_file.h"

namespace {

// A record file, its index built and following the file on a thread of its own.
class FollowedText : public FollowedRecording {
 public:
  ~FollowedText() override { close(); }

  bool open(const std::string &utf8Path, FollowedOpening &opening) {
    if (!file_.open(utf8Path)) {
      opening.error = OpenError::kIo;
      opening.systemError = errno;
      // A pipe or a device has no positions to read by; said at once rather than waited on.
      opening.reason = errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno);
      return false;
    }
    index_.follow = true;
    indexer_ = std::thread([this] { buildFrameIndex(file_, index_); });
    return true;
  }

  Growth look() override {
    Growth growth;
    growth.frames = (long)indexedFrames(index_);
    bool complete, settled, broken, unfinished;
    std::string readError;
    {
      std::lock_guard<std::mutex> lock(index_.guard);
      complete = index_.complete;
      settled = index_.settled;
      broken = index_.broken;
      unfinished = index_.unfinished;
      growth.shrank = index_.shrank;
      readError = index_.readError;
    }
    growth.final = complete || settled;
    growth.unfinished = !growth.final && unfinished;
    if (!growth.final) {
      endKnown_ = false;
      return growth;
    }
    // What ends the frames, looked at once each time they become final.
    if (!endKnown_) {
      endKnown_ = true;
      endDamage_ = SourceFault();
      endMayGrow_ = false;
      if (!readError.empty()) {
        endDamage_.text = "cannot read: " + readError;
        endDamage_.io = true;
      } else if (broken && describeBrokenTail(file_, index_, &endDamage_.line, endDamage_.text)) {
        endMayGrow_ = !complete;
      }
    }
    growth.endDamage = endDamage_;
    growth.endMayGrow = endMayGrow_;
    return growth;
  }

  FollowedRead readFrame(long i, RecordFrame &frame, SourceFault &fault) override {
    long line = 0;
    std::string error;
    if (readIndexedFrame(file_, index_, (size_t)i, frame, &line, error)) return FollowedRead::kWhole;
    // Nothing where the frame was: the file was cut short while open.
    if (line == 0 && dropFramesPastEnd(file_, index_)) return FollowedRead::kGone;
    if (line == 0 && i >= (long)indexedFrames(index_)) return FollowedRead::kGone;
    // A block whole in its lines but not in its values (or a read that
    // failed): one damaged frame; the frames after it read on.
    fault.line = line;
    fault.text = line > 0 ? error : "cannot read: " + error;
    fault.io = line == 0;
    return FollowedRead::kDamaged;
  }

  const std::vector<int64_t> &times() const override { return noTimes_; }

  void close() override {
    index_.cancel = true;
    if (indexer_.joinable()) indexer_.join();
    file_.close();
  }

 private:
  RecordFile file_;
  FrameIndex index_;
  std::thread indexer_;
  bool endKnown_ = false, endMayGrow_ = false;
  SourceFault endDamage_;
  const std::vector<int64_t> noTimes_;
};

// A store's group, opened again as its metadata is written again.
class FollowedStore : public FollowedRecording {
 public:
  // A recorder rewrites a store's consolidated metadata at least once a
  // second while frames come; one unwritten for longer than the recorder
  // waits for a silent sensor is taken as finished (and still looked at:
  // it may grow again): the same quiet time as a followed record file's.
  static constexpr double kLookSeconds = 0.5;

  bool open(const std::string &utf8Path, const std::string &sensor, FollowedOpening &opening) {
    path_ = utf8Path;
    OpenedRecording opened = openRecording(utf8Path, sensor);
    if (!opened.source) {
      opening.error = opened.error, opening.reason = opened.reason, opening.systemError = opened.systemError;
      return false;
    }
    SourceFault fault;
    if (!takeTimes(*opened.source, 0, opened.source->frameCount(), fault)) {
      opening.error = OpenError::kDamaged;
      opening.reason = faultWords(fault, 1);
      return false;
    }
    sensor_ = opened.source->sensor();
    originUtcUs_ = opened.source->originUtcUs();
    openDamage_ = opened.source->damage();
    source_ = std::move(opened.source);
    bool quiet = true;
    stamp(stamp_, quiet);
    final_ = quiet;
    nextLookAt_ = steadySeconds() + kLookSeconds;
    return true;
  }

  Growth look() override {
    const double now = steadySeconds();
    if (now >= nextLookAt_) {
      nextLookAt_ = now + kLookSeconds;
      long long written = 0;
      bool quiet = true;
      if (stamp(written, quiet)) {
        final_ = quiet;
        if (written != stamp_) {
          stamp_ = written;
          takeNewFrames();
        }
      }
    }
    Growth growth;
    growth.frames = source_->frameCount();
    growth.final = final_;
    return growth;
  }

  FollowedRead readFrame(long i, RecordFrame &frame, SourceFault &fault) override {
    // A chunk that cannot be read damages its frames alone.
    return source_->readFrame(i, frame, fault) ? FollowedRead::kWhole : FollowedRead::kDamaged;
  }

  const std::vector<int64_t> &times() const override { return times_; }
  int64_t originUtcUs() const override { return originUtcUs_; }
  SourceFault openDamage() const override { return openDamage_; }
  std::string attributes() const override { return source_->attributes(); }
  void close() override {}

 private:
  // The metadata's write time, and whether it is older than kQuietMs.
  bool stamp(long long &written, bool &quiet) const {
    std::error_code error;
    const auto at = std::filesystem::last_write_time(std::filesystem::u8path(path_) / ".zmetadata", error);
    if (error) return false;
    written = (long long)at.time_since_epoch().count();
    const auto age = std::filesystem::file_time_type::clock::now() - at;
    quiet = std::chrono::duration_cast<std::chrono::milliseconds>(age).count() > kQuietMs;
    return true;
  }

  // The times of frames [from, to) of `source` added to those taken.
  bool takeTimes(const FrameSource &source, long from, long to, SourceFault &fault) {
    if (!source.timed() || to <= from) return true;
    times_.resize((size_t)to);
    if (source.readTimes(from, to, times_.data() + from, fault)) return true;
    times_.resize((size_t)from);
    return false;
  }

  // The store opened again: more frames, and their times, or as it was.
  void takeNewFrames() {
    OpenedRecording opened = openRecording(path_, sensor_);
    const long had = source_->frameCount();
    SourceFault fault;
    if (!opened.source || opened.source->frameCount() <= had) return;
    if (!takeTimes(*opened.source, had, opened.source->frameCount(), fault)) return;
    source_ = std::move(opened.source);
  }

  std::string path_, sensor_;
  std::unique_ptr<FrameSource> source_;
  std::vector<int64_t> times_;
  int64_t originUtcUs_ = 0;
  SourceFault openDamage_;
  long long stamp_ = 0;
  bool final_ = true;
  double nextLookAt_ = 0;
};

}  // namespace

FollowedOpening followRecording(const std::string &utf8Path, const std::string &sensor) {
  FollowedOpening opening;
  RecordingPlace place;
  opening.error = placeRecording(utf8Path, sensor, place, opening.reason);
  if (opening.error != OpenError::kNone) return opening;
  if (isRecordingStore(place.path)) {
    auto store = std::make_unique<FollowedStore>();
    if (store->open(place.path, place.sensor, opening)) opening.recording = std::move(store);
    return opening;
  }
  if (!sensor.empty()) {
    opening.error = OpenError::kNoSensors;
    opening.reason = "a record file, with no sensors to name";
    return opening;
  }
  auto text = std::make_unique<FollowedText>();
  if (text->open(utf8Path, opening)) opening.recording = std::move(text);
  return opening;
}
