// A record file as a frame source: its frames found by one index pass at
// open (len never changes after), each read by position and checked value
// by value, so damage is told with the reader's line for the frames it
// touches alone.
#pragma once

#include <string>

#include "record/frame_index.h"
#include "record/frame_source.h"
#include "record/record_file.h"

class TextFrameSource : public FrameSource {
 public:
  // False with the system's reason when the file cannot be opened or read.
  bool open(const std::string &utf8Path, std::string &reason);

  long frameCount() const override { return frames_; }
  bool readFrame(long i, RecordFrame &frame, SourceFault &fault) const override;
  bool readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const override;
  SourceFault damage() const override { return damage_; }

 private:
  RecordFile file_;
  mutable FrameIndex index_;  // guarded inside
  long frames_ = 0;
  SourceFault damage_;
};
