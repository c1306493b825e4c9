// Writes the frames of one or more sensors into a new store, a group each,
// so that nothing is lost: every chunk and metadata file is written whole
// (a temporary file, synced to the disk, renamed into place); an array's
// length grows only after the chunks it covers are on disk and their
// folders synced, and the consolidated metadata is written last. A thread
// of the writer's own writes each group's chunk still filling at least once
// a second by its clock, whether or not frames still come, so a store
// killed at any moment opens with every frame that arrived more than a
// second before. A failed write leaves the store as it was before it.
//
// Every group's `time` counts from the store's first frame, whichever group
// it went to, on the one steady clock: frames of several sensors line up.
//
// Frames may be appended to different groups from different threads (a
// sensor's receiver each). An append copies the frame into a block of its
// own and hands the block over: no chunk is copied, allocated, compressed
// or written on the appending thread, and the lock appenders share is held
// for a pointer's move. Only when the writing thread falls kMaxWaiting
// frames behind on a group (a disk far slower than the sensors) does that
// group's append wait for it, so memory stays bounded.
//
// A failed write is told once: by the next append of each group (which
// then refuses every frame), or else by flush or close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/record_reader.h"

class StoreWriter {
 public:
  // A group's chunk still filling is written this often (µs): with the
  // time the write takes, every frame is on disk within a second.
  static const int64_t kRewriteUs = 800000;
  // Frames a group may have waiting for the writing thread.
  static const size_t kMaxWaiting = 4 * 256;

  StoreWriter() = default;
  ~StoreWriter();
  StoreWriter(const StoreWriter &) = delete;
  StoreWriter &operator=(const StoreWriter &) = delete;

  // A moment on the steady clock and the UTC time it was, microseconds
  // since 1970: what a store's `time` is counted against.
  struct Clock {
    int64_t steadyUs = 0;
    int64_t utcUs = 0;
  };
  static Clock clockNow();

  // Before create: the attributes of the store's root, which say what it
  // is and what wrote it (storeAttributes). Without them the root names
  // the program and version of the first group's attributes.
  void describe(const nlohmann::json &rootAttributes) { root_ = rootAttributes; }
  // Before create: the first frame's UTC time read off `clock` rather than
  // off the system clock at that frame, so that stores recorded one after
  // another on the one clock (the pieces of a rotated recording) line up
  // to the microsecond whatever the system clock did in between.
  void useClock(const Clock &clock) { clock_ = clock, clockGiven_ = true; }
  // Creates the store folder (never an existing one) with a group of each
  // of `groups` in it, with `attributes` (one per group); false with
  // `reason`, leaving nothing, and nameTaken() when the name exists. Frames
  // that were never timed (a text recording's) make no `time` array:
  // `timed` false.
  bool create(const std::string &utf8Path, const std::vector<std::string> &groups,
              const std::vector<nlohmann::json> &attributes, std::string &reason, bool timed = true);
  // One group.
  bool create(const std::string &utf8Path, const std::string &group, const nlohmann::json &attributes,
              std::string &reason) {
    return create(utf8Path, std::vector<std::string>{group}, std::vector<nlohmann::json>{attributes}, reason);
  }
  // Files synced to the disk before they are renamed into place, and
  // folders after (the default); off, a power cut may cost more than the
  // last second, a process killed still does not.
  void syncToDisk(bool sync) { sync_ = sync; }
  // A frame of group `group` and its arrival (microseconds on the steady
  // clock). False with `reason` once a write has failed.
  bool append(size_t group, const RecordFrame &frame, int64_t arrivalUs, std::string &reason);
  bool append(const RecordFrame &frame, int64_t arrivalUs, std::string &reason) {
    return append(0, frame, arrivalUs, reason);
  }
  // Attributes brought up to date at the group's next write (the link's
  // figures). A group the store does not have (it was never made) is passed over.
  void updateAttributes(size_t group, const nlohmann::json &attributes);
  void updateAttributes(const nlohmann::json &attributes) { updateAttributes(0, attributes); }
  // Writes what is not on disk yet, and waits until it is.
  bool flush(std::string &reason);
  // The last flush; a store that holds no frame is removed.
  bool close(std::string &reason);

  long frames(size_t group = 0) const;  // appended
  bool nameTaken() const { return nameTaken_; }
  bool isOpen() const { return open_; }
  long framesOnDisk(size_t group = 0) const { return group < groups_.size() ? groups_[group]->onDisk.load() : 0; }
  long long bytesWritten() const { return bytes_; }
  // The errno of the first failed write (0 while none failed).
  int failureError() const { return failureErrno_; }
  const std::string &path() const { return path_; }

 private:
  // One frame handed over, left uninitialised until it is filled.
  struct Block {
    uint16_t sections[3][kRecordHeight * kRecordWidth];
    int64_t arrivalUs;
  };
  // One sensor's arrays. The appenders' part is guarded by shared_; the
  // chunk filling is the writing thread's alone.
  struct Group {
    std::string name;
    // Guarded by shared_.
    nlohmann::json attributes;
    bool attributesUpdated = false;
    long appended = 0;
    std::deque<std::unique_ptr<Block>> waiting;
    // The writing thread's.
    nlohmann::json writtenAttributes;   // as the next metadata says them
    long frames = 0;                     // taken into chunks
    long chunkStart = 0;                 // the first frame of the chunk filling
    std::vector<uint16_t> sections[3];   // the chunk filling, each kChunkFrames x 24 x 320
    std::vector<int64_t> times;          // kChunkFrames
    long written = 0;                    // frames covered by the last write
    int64_t writtenAtUs = 0;
    std::atomic<long> onDisk{0};         // covered by the metadata on disk
  };
  std::unique_ptr<Block> takeBlock();
  void work();
  bool takeFrame(Group &group, const Block &block, int64_t origin, std::string &reason);
  bool writeGroup(Group &group, std::string &reason);
  bool syncTouchedFolders(std::string &reason);
  bool writeChunk(Group &group, std::string &reason);
  bool writeFile(const std::string &relative, const std::string &data, std::string &reason);
  bool syncFolder(const std::string &path, std::string &reason);
  bool writeGroupMetadata(Group &group, long frames, const nlohmann::json &attributes, const std::string &startUtc,
                          bool &changed, std::string &reason);
  bool writeConsolidated(std::string &reason);
  void fail(const std::string &reason);
  int64_t nextDeadlineUs() const;

  std::string path_;
  bool timed_ = true;
  nlohmann::json root_;  // null: named after the first group's program
  Clock clock_;
  bool clockGiven_ = false;
  bool nameTaken_ = false;
  bool sync_ = true;
  std::vector<std::unique_ptr<Group>> groups_;
  std::atomic<bool> open_{false};  // read by appenders and by whoever counts the frames

  // Shared by the appenders and the writing thread: the groups' hand-over,
  // spare blocks, the clock's origin, the flush and end requests, the
  // first failure. Held only for moves and copies of small values.
  mutable std::mutex shared_;
  std::condition_variable changed_;  // for the writing thread
  std::condition_variable done_;     // for flush and appenders waiting for room
  std::vector<std::unique_ptr<Block>> spare_;
  bool started_ = false;
  std::string startUtc_;
  int64_t firstArrivalUs_ = 0;
  long flushAsked_ = 0, flushDone_ = 0;
  bool ending_ = false;
  std::string failure_;  // the first failed write
  bool failureTold_ = false;
  std::atomic<int> failureErrno_{0};
  std::atomic<long long> bytes_{0};
  std::thread worker_;

  // The writing thread's: every metadata file as last written, for .zmetadata.
  nlohmann::json consolidated_ = nlohmann::json::object();
  std::set<std::string> touched_;  // folders renamed into since their last sync
  std::string createdUtc_;
};
