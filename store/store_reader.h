// Reads one group of a store, as the store writer lays it out (and as
// other Zarr v2 writers do with the same arrays): the three sections as
// uint16 (frames, 24, 320) chunked along the frames, Blosc-compressed, and
// `time` when the frames were timed, in chunks of any length. The length
// is taken once, at open, from the consolidated metadata (which a recorder
// writes last), so a store still being recorded reads as it stood then.
//
// Nothing read is trusted: metadata of the wrong form is refused in one
// line; only groups named as the recorder names sensors are read; only
// regular files inside the store are opened, never through a link and
// never waiting (a FIFO is refused); a chunk's size is checked against the
// frames it must hold and against its Blosc header before anything is
// allocated for it. A chunk missing under a fill value reads as that value;
// one missing without is damage to its frames. A chunk whose frames were
// all in the recording at open and that is replaced or rewritten since is
// damage too ("changed since it was opened"): its frames are not another
// recording's.
//
// A read of whole chunks decompresses them straight into the caller's
// memory; a read of part of one decompresses the chunk whole into a small
// cache of the reader's own, where the frames after it are found. Any
// number of threads may read one reader.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/positioned_file.h"
#include "record/frame_source.h"

// The groups of the store at `path` that hold recordings, in name order;
// kNone, or why it is no store (with `reason`).
OpenError storeGroups(const std::string &utf8Path, std::vector<std::string> &groups, std::string &reason);

// How one array of a group (a section, or time) is laid out.
struct StoreArrayLayout {
  long length = 0, chunkFrames = 0;
  std::string separator = ".";
  size_t valueBytes = 2, valuesPerFrame = 0;
  bool filled = false;  // a missing chunk holds `fill`
  int64_t fill = 0;
};

class StoreReader : public FrameSource {
 public:
  // The group `group`, or with an empty name the store's only group; false
  // with `reason` (naming the groups when there are several) and why, as
  // openError() tells.
  bool open(const std::string &utf8Path, const std::string &group, std::string &reason);
  OpenError openError() const { return openError_; }

  long frameCount() const override { return frames_; }
  bool readFrame(long i, RecordFrame &frame, SourceFault &fault) const override;
  bool readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const override;
  bool readFramesInOrder(long start, long end, const std::function<bool(const RecordFrame &)> &take,
                         SourceFault &fault) const override {
    return readSectionsInOrder(start, end, kEverySection, take, fault);
  }
  bool readSectionsInOrder(long start, long end, unsigned sections, const std::function<bool(const RecordFrame &)> &take,
                           SourceFault &fault) const override;
  bool timed() const override { return timed_; }
  bool readTimes(long start, long end, int64_t *out, SourceFault &fault) const override;
  int64_t originUtcUs() const override { return originUtcUs_; }
  SourceFault damage() const override { return damage_; }
  // A chunk's frames, up to 64 MB of them: a caller's buffer never goes by
  // what the metadata claims before a chunk is seen.
  long framesReadTogether() const override;

  std::string sensor() const override { return group_; }
  std::string attributes() const override { return attributes_; }
  long chunkFrames() const override { return layouts_[0].chunkFrames; }
  long long framesProbablyLost() const override { return framesProbablyLost_; }
  // The consolidated metadata and the chunk files of every frame (named
  // whether or not they exist: one missing under a fill value may appear).
  std::vector<std::string> files() const override;
  const std::string &group() const { return group_; }
  const std::string &path() const { return path_; }

 private:
  using Chunk = std::shared_ptr<const std::string>;
  static const int kArrays = 4;  // the three sections, then time
  static const int kTime = 3;
  bool refuse(OpenError error, const std::string &why, std::string &reason);
  std::string arrayName(int array) const;
  // "3.0.0" (a section's) or "3" (time's); its values' bytes.
  std::string chunkName(int array, long chunk) const;
  size_t chunkBytes(int array) const;
  // Damage to one chunk: the frames it holds, and what is wrong with it.
  void setChunkFault(int array, long chunk, const std::string &what, SourceFault &fault) const;
  // The compressed chunk `chunk` of `array`, its header checked to hold a
  // whole chunk's values; false with `fault`, or true with `missing` set
  // when the file is absent under a fill value.
  bool readChunkFile(int array, long chunk, std::string &bytes, bool &missing, SourceFault &fault) const;
  // The chunk's values (read by readChunkFile) into `out`, chunkBytes(array) of them.
  bool decodeChunk(int array, long chunk, const std::string &bytes, bool missing, void *out,
                   SourceFault &fault) const;
  // The chunk's values, from the cache or read and decompressed into it;
  // null with `fault`.
  Chunk chunkOf(int array, long chunk, SourceFault &fault) const;
  // The chunk's values when the cache holds them.
  bool cached(int array, long chunk, Chunk &values) const;
  bool readValues(int array, long start, long end, void *out, SourceFault &fault) const;

  std::string path_, group_, attributes_;
  long frames_ = 0;
  bool timed_ = false;
  int64_t originUtcUs_ = 0;
  long long framesProbablyLost_ = -1;
  SourceFault damage_;
  OpenError openError_ = OpenError::kNone;
  StoreArrayLayout layouts_[kArrays];
  // What each chunk file was at open, for the chunks whose frames were all
  // in the recording then (by array, then chunk): a change since is damage.
  std::vector<std::vector<FileIdentity>> identities_;

  mutable std::mutex cacheGuard_;
  mutable std::list<std::pair<std::string, Chunk>> cache_;  // newest first
};
