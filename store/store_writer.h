// Writes the frames of one or more sensors into a new store, a group each,
// so that nothing is lost: every chunk and metadata file is written whole
// (a temporary file renamed into place); a chunk still filling is written
// again at least once a second; an array's length grows only after the
// chunks it covers are on disk, and the consolidated metadata is written
// last. A store killed at any moment opens, with every frame that arrived
// more than a second before. A failed write leaves the store as it was
// before it.
//
// Every group's `time` counts from the store's first frame, whichever group
// it went to, on the one steady clock: frames of several sensors line up.
//
// Frames may be appended to different groups from different threads (a
// sensor's receiver each). Chunks are compressed and written by a thread of
// the writer's own, so no appending thread waits for the disk. A failed
// write is told by the next append, flush or close, of any group: the
// store is one file system's folder, and what failed one write fails the
// next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/record_reader.h"

class StoreWriter {
 public:
  StoreWriter() = default;
  ~StoreWriter();
  StoreWriter(const StoreWriter &) = delete;
  StoreWriter &operator=(const StoreWriter &) = delete;

  // Creates the store folder (never an existing one) with a group of each
  // of `groups` in it, with `attributes` (one per group); false with
  // `reason`, leaving nothing. Frames that were never timed (a text
  // recording's) make no `time` array: `timed` false.
  bool create(const std::string &utf8Path, const std::vector<std::string> &groups,
              const std::vector<nlohmann::json> &attributes, std::string &reason, bool timed = true);
  // One group.
  bool create(const std::string &utf8Path, const std::string &group, const nlohmann::json &attributes,
              std::string &reason) {
    return create(utf8Path, std::vector<std::string>{group}, std::vector<nlohmann::json>{attributes}, reason);
  }
  // A frame of group `group` and its arrival (microseconds on the steady
  // clock). Writes when a chunk fills or a second has passed since the
  // group's last write.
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
  bool isOpen() const { return open_; }
  long framesOnDisk(size_t group = 0) const { return group < groups_.size() ? groups_[group]->onDisk.load() : 0; }
  long long bytesWritten() const { return bytes_; }
  // The errno of the first failed write (0 while none failed).
  int failureError() const { return failureErrno_; }
  const std::string &path() const { return path_; }

 private:
  // One sensor's arrays: the chunk filling, and what is on disk.
  struct Group {
    std::string name;
    nlohmann::json attributes;
    long frames = 0;                     // appended
    long chunkStart = 0;                 // the first frame of the chunk filling
    std::vector<uint16_t> sections[3];   // the chunk filling, each kChunkFrames x 24 x 320
    std::vector<int64_t> times;          // kChunkFrames
    int64_t lastQueuedUs = 0;
    std::atomic<long> onDisk{0};         // covered by the metadata on disk
  };
  // A group's chunk as it stands, and the length its arrays take once it is
  // written; chunk -1: the metadata alone.
  struct Job {
    size_t group = 0;
    long chunk = 0, frames = 0;
    bool full = false;
    std::vector<uint16_t> sections[3];
    std::vector<int64_t> times;
    nlohmann::json attributes;
    std::string startUtc;
  };
  void queueChunk(Group &group, size_t index);
  void queueJob(Job job);
  void work();
  bool writeJob(const Job &job, std::string &reason);
  bool writeFile(const std::string &relative, const std::string &data, std::string &reason);
  bool writeGroupMetadata(const Group &group, long frames, const nlohmann::json &attributes,
                          const std::string &startUtc, std::string &reason);
  bool writeConsolidated(std::string &reason);
  bool failed(std::string &reason);

  std::string path_;
  bool timed_ = true;
  std::vector<std::unique_ptr<Group>> groups_;
  bool open_ = false;

  // The appending threads': the groups' filling state and the clock's origin.
  mutable std::mutex appending_;
  bool started_ = false;
  std::string startUtc_;
  int64_t firstArrivalUs_ = 0;

  // Shared with the writing thread.
  std::mutex guard_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false, ending_ = false;
  std::string failure_;  // the first failed write
  std::atomic<int> failureErrno_{0};
  std::atomic<long long> bytes_{0};
  std::thread worker_;

  // The writing thread's: every metadata file as last written, for .zmetadata.
  nlohmann::json consolidated_ = nlohmann::json::object();
};
