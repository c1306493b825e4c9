// A record file as a frame source: its frames found by one index pass,
// made the first time anything but a read in order from the first frame
// needs it (the count never changes after), each read by position and
// checked value by value, so damage is told with the reader's line for the
// frames it touches alone.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "record/file_seal.h"
#include "record/frame_index.h"
#include "record/frame_source.h"
#include "record/record_file.h"

class TextFrameSource : public FrameSource {
 public:
  // False with the system's reason when the file cannot be opened.
  bool open(const std::string &utf8Path, std::string &reason);

  long frameCount() const override;
  bool readFrame(long i, RecordFrame &frame, SourceFault &fault) const override;
  bool readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const override;
  bool readFramesInOrder(long start, long end, const std::function<bool(const RecordFrame &)> &take,
                         SourceFault &fault) const override;
  // The first damage; a file that could not be read through has it too (io).
  SourceFault damage() const override;

  // Seals the file as indexed (record/file_seal.h): from then on each read
  // looks before and after that the file is still the one indexed (or only
  // grew), and a change is its fault (`changed`). False with errno set.
  bool seal() override;
  // The index and the seal, to open the same file again elsewhere without
  // a pass over it.
  struct Saved {
    std::vector<int64_t> starts;
    int64_t wholeEnd = 0;
    std::vector<FrameIndex::LineMark> lineMarks;
    std::vector<size_t> damaged;
    FileSeal seal;
  };
  Saved saved() const;
  // Opened by what saved() gave, the file checked against its seal (only
  // grown, or the same file seen from another machine); false with the
  // system's reason, or with `changed` naming how it changed. Without a
  // seal (`sealed` false) it is sealed anew as it stands.
  bool openSaved(const std::string &utf8Path, const Saved &saved, bool sealed, std::string &reason,
                 std::string &changed);
  // Parts of `frames` frames, each with the byte where it begins.
  std::vector<Part> parts(long frames) const override;
  void startAt(const Part &part) override;
  long framesAtMost() const override;
  std::vector<std::string> files() const override { return {path_}; }

 private:
  // The index pass, once, whichever thread asks first.
  void index() const;

  RecordFile file_;
  std::string path_;
  Part start_;  // a read in order from start_.first begins at its place, without the index
  mutable FrameIndex index_;  // guarded inside
  mutable std::once_flag indexOnce_;
  mutable long frames_ = 0;
  mutable SourceFault damage_;
  // Whether each read checks the seal, and the seal (checked one read at a time).
  bool sealed_ = false;
  mutable std::mutex sealGuard_;
  mutable FileSeal seal_;
  // "" while the file is as sealed (or unsealed), else how it changed.
  std::string changed() const;
  bool refuseChange(SourceFault &fault) const;
};
