// Where a live sensor's frames go: a text record file of its own, or its
// group in a store. put() is called on the sensor's receiver thread; the
// counts may be read from any thread.
#pragma once

#include <atomic>
#include <string>

#include "device/link_receiver.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // False with `reason` when the frame could not be kept; the sink takes
  // nothing more.
  virtual bool put(const RecordFrame &frame, long long atUs, std::string &reason) = 0;
  // The link's figures, for a sink that keeps them with the frames.
  virtual void noteFigures(const LinkFigures &) {}
  // Ends the recording; false with `reason` when its last write failed.
  virtual bool finish(std::string &reason) = 0;
  virtual long framesKept() const = 0;
  // Where the frames go: the file's name, or the store's and the group's.
  virtual std::string where() const = 0;
};

// A text record file of the sensor's own, as the viewer writes them. With
// `viewerWords`, it also says what becomes of the file as the viewer's
// recorder does: its name when it opens, a failed write, a file with no
// frame removed at the end.
class TextSink : public FrameSink {
 public:
  explicit TextSink(bool viewerWords = false) : viewerWords_(viewerWords) {}
  // The file `name`, or with an empty name one named after `startTime` and
  // `label` as the viewer names them; false with errno set.
  bool open(const std::string &name, int64_t startTime, const std::string &label);
  bool put(const RecordFrame &frame, long long atUs, std::string &reason) override;
  bool finish(std::string &reason) override;
  long framesKept() const override { return frames_; }
  long long bytesWritten() const { return bytes_; }
  std::string where() const override { return writer_.name; }

 private:
  const bool viewerWords_;
  RecordWriter writer_;
  std::atomic<long> frames_{0};
  std::atomic<long long> bytes_{0};
};
