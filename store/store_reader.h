// Reads one group of a store, as the store writer lays it out (and as
// other Zarr v2 writers do with the same arrays): the three sections as
// uint16 (frames, 24, 320) chunked along the frames, Blosc-compressed, and
// `time` when the frames were timed. The length is taken once, at open,
// from the consolidated metadata (which a recorder writes last), so a
// store still being recorded reads as it stood then.
//
// A read of whole chunks decompresses them straight into the caller's
// memory; a read of part of one decompresses the chunk whole into a small
// cache of the reader's own (about 4 MB a chunk), where the frames after
// it are found. Any number of threads may read one reader.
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
  long framesReadTogether() const override { return chunkFrames_; }

  const std::string &group() const { return group_; }
  const std::string &path() const { return path_; }
  long chunkFrames() const { return chunkFrames_; }
  // The group's attributes as JSON text.
  const std::string &attributes() const { return attributes_; }

 private:
  using Chunk = std::shared_ptr<const std::string>;
  // "3.0.0" (a section's) or "3" (time's); its values' bytes; "frames 768 to 1023".
  std::string chunkName(const std::string &array, long chunk) const;
  size_t chunkBytes(const std::string &array) const;
  std::string chunkRange(long chunk) const;
  // The compressed chunk `chunk` of `array` (a section or time), checked
  // to hold a whole chunk's values; false with `fault`.
  bool readChunkFile(const std::string &array, long chunk, std::string &bytes, SourceFault &fault) const;
  bool decompressChunk(const std::string &array, long chunk, const std::string &bytes, void *out,
                       SourceFault &fault) const;
  // The chunk's values, from the cache or read and decompressed into it;
  // null with `fault`.
  Chunk chunkOf(const std::string &array, long chunk, SourceFault &fault) const;
  // The chunk's values when the cache holds them.
  bool cached(const std::string &array, long chunk, Chunk &values) const;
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
