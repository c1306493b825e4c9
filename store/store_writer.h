// Writes one sensor's frames into a new store, so that nothing is lost:
// every chunk and metadata file is written whole (a temporary file renamed
// into place); the chunk still filling is written again at least once a
// second; the arrays' length grows only after the chunks it covers are on
// disk, and the consolidated metadata is written last. A store killed at
// any moment opens, with every frame that arrived more than a second
// before. A failed write leaves the store as it was before it.
//
// Chunks are compressed and written by a thread of the writer's own, so the
// thread that appends frames (the one reading the sensor) never waits for
// the disk. A failed write is told by the next append, flush or close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

  // Creates the store folder (never an existing one) with `group` in it;
  // `attributes` go to the group. False with `reason`.
  bool create(const std::string &utf8Path, const std::string &group, const nlohmann::json &attributes,
              std::string &reason);
  // A frame and its arrival (microseconds on the steady clock). Writes when
  // a chunk fills or a second has passed since the last write.
  bool append(const RecordFrame &frame, int64_t arrivalUs, std::string &reason);
  // Attributes brought up to date at the next write (the link's figures).
  void updateAttributes(const nlohmann::json &attributes) { attributes_.update(attributes); }
  // Writes what is not on disk yet, and waits until it is.
  bool flush(std::string &reason);
  // The last flush; a store that holds no frame is removed.
  bool close(std::string &reason);

  long frames() const { return frames_; }     // appended
  long framesOnDisk() const { return onDisk_; }
  long long bytesWritten() const { return bytes_; }
  const std::string &path() const { return path_; }

 private:
  // A chunk as it stands, and the length the arrays take once it is written.
  struct Job {
    long chunk = 0, frames = 0;
    bool full = false;
    std::vector<uint16_t> sections[3];
    std::vector<int64_t> times;
    nlohmann::json attributes;
    std::string startUtc;
  };
  void queueChunk();
  void work();
  bool writeJob(const Job &job, std::string &reason);
  bool writeFile(const std::string &relative, const std::string &data, std::string &reason);
  bool writeMetadata(long frames, const nlohmann::json &attributes, const std::string &startUtc,
                     std::string &reason);
  bool failed(std::string &reason);

  std::string path_, group_;
  nlohmann::json attributes_;
  std::string startUtc_;
  int64_t firstArrivalUs_ = 0;
  long frames_ = 0;       // appended
  long chunkStart_ = 0;   // the first frame of the chunk filling
  std::vector<uint16_t> sections_[3];  // the chunk filling, each kChunkFrames x 24 x 320
  std::vector<int64_t> times_;         // kChunkFrames
  int64_t lastQueuedUs_ = 0;
  bool open_ = false;

  // Shared with the writing thread.
  std::mutex guard_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false, ending_ = false;
  std::string failure_;        // the first failed write
  std::atomic<long> onDisk_{0};  // covered by the metadata on disk
  std::atomic<long long> bytes_{0};
  std::thread worker_;
};
