// Reads one group of a store, as the store writer lays it out (and as
// other Zarr v2 writers do with the same arrays): the three sections as
// uint16 (frames, 24, 320) chunked along the frames, Blosc-compressed, and
// `time` when the frames were timed. The length is taken once, at open,
// from the consolidated metadata (which a recorder writes last), so a
// store still being recorded reads as it stood then.
//
// Chunks are read whole from their files and kept in a small cache of the
// reader's own; frames come out of them by Blosc's item access, so a frame
// costs a block's decompression, not a chunk's. Any number of threads may
// read one reader.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/frame_source.h"

// The groups of the store at `path` that hold recordings, in name order;
// false with `reason` when it is no store.
bool storeGroups(const std::string &utf8Path, std::vector<std::string> &groups, std::string &reason);
// A folder whose name ends in .zarr or that holds a store's metadata.
bool looksLikeStore(const std::string &utf8Path);

class StoreReader : public FrameSource {
 public:
  // The group `group`, or with an empty name the store's only group; false
  // with `reason` (naming the groups when there are several).
  bool open(const std::string &utf8Path, const std::string &group, std::string &reason);
  // As open, but holding `frames` frames whatever the store holds now (a
  // pickled recording reopened); false when it holds fewer.
  bool reopen(const std::string &utf8Path, const std::string &group, long frames, std::string &reason);

  long frameCount() const override { return frames_; }
  bool readFrame(long i, RecordFrame &frame, SourceFault &fault) const override;
  bool readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const override;
  bool timed() const override { return timed_; }
  bool readTimes(long start, long end, int64_t *out, SourceFault &fault) const override;
  int64_t originUtcUs() const override { return originUtcUs_; }
  SourceFault damage() const override { return damage_; }

  const std::string &group() const { return group_; }
  const std::string &path() const { return path_; }
  long chunkFrames() const { return chunkFrames_; }
  // The group's attributes as JSON text.
  const std::string &attributes() const { return attributes_; }

 private:
  using Chunk = std::shared_ptr<const std::string>;
  // The compressed chunk `chunk` of `array` (a section or time); null with `fault`.
  Chunk chunkOf(const std::string &array, long chunk, SourceFault &fault) const;
  bool readValues(const std::string &array, size_t valueBytes, size_t valuesPerFrame, long start, long end,
                  void *out, SourceFault &fault) const;

  std::string path_, group_, attributes_;
  long frames_ = 0, chunkFrames_ = 0;
  bool timed_ = false;
  int64_t originUtcUs_ = 0;
  SourceFault damage_;
  std::string separator_ = ".";

  mutable std::mutex cacheGuard_;
  mutable std::list<std::pair<std::string, Chunk>> cache_;  // newest first
};
