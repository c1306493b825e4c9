#include "record/text_source.h"

#include <cerrno>
#include <cstring>

bool TextFrameSource::open(const std::string &utf8Path, std::string &reason) {
  if (!file_.open(utf8Path)) {
    // A pipe or a device has no positions to read by; said at once rather than waited on.
    reason = errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno);
    return false;
  }
  if (!buildFrameIndex(file_, index_)) {
    reason = index_.readError;
    return false;
  }
  frames_ = (long)indexedFrames(index_);
  size_t damagedFrame;
  if (firstDamagedFrame(file_, index_, &damagedFrame, &damage_.line, damage_.text))
    damage_.frame = (long)damagedFrame;
  else if (describeBrokenTail(file_, index_, &damage_.line, damage_.text))
    damage_.frame = frames_;
  return true;
}

bool TextFrameSource::readFrame(long i, RecordFrame &frame, SourceFault &fault) const {
  return readIndexedFrame(file_, index_, (size_t)i, frame, &fault.line, fault.text);
}

bool TextFrameSource::readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const {
  if (start >= end) return true;
  RecordReader reader = readerAtFrame(file_, index_, (size_t)start);
  for (long i = start; i < end; i++) {
    auto rows = reinterpret_cast<uint16_t(*)[kRecordWidth]>(out + (size_t)(i - start) * kRecordHeight * kRecordWidth);
    if (!readRecordSection(reader, section, rows)) {
      fault.line = reader.errorLine;
      fault.text = reader.readError.empty() ? reader.error : reader.readError;
      fault.io = !reader.readError.empty();
      if (fault.text.empty()) fault.text = "the file is shorter than when it was indexed";
      return false;
    }
  }
  return true;
}
