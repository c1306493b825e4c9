// A record file as a frame source: its frames found by one index pass,
// made the first time anything but a read in order from the first frame
// needs it (the count never changes after), each read by position and
// checked value by value, so damage is told with the reader's line for the
// frames it touches alone.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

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

 private:
  // The index pass, once, whichever thread asks first.
  void index() const;

  RecordFile file_;
  mutable FrameIndex index_;  // guarded inside
  mutable std::once_flag indexOnce_;
  mutable long frames_ = 0;
  mutable SourceFault damage_;
};
