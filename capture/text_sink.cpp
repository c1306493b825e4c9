#include "capture/frame_sink.h"

bool TextSink::open(const std::string &name, int64_t startTime, const std::string &label) {
  return name.empty() ? openTimeNamedRecordWriter(writer_, startTime, label) : openRecordWriter(writer_, name);
}

bool TextSink::put(const RecordFrame &frame, long long, std::string &reason) {
  WriteFailure failure;
  if (!appendRecordFrame(writer_, frame, failure)) {
    reason = describeWriteFailure(failure, writer_.frames);
    return false;
  }
  frames_ = writer_.frames;
  bytes_ = writer_.bytes;
  return true;
}

bool TextSink::finish(std::string &) {
  closeRecordWriter(writer_);  // every line was flushed as it was written
  return true;
}
