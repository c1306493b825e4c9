#include "record/text_source.h"

#include <cerrno>
#include <cstring>

bool TextFrameSource::open(const std::string &utf8Path, std::string &reason) {
  if (!file_.open(utf8Path)) {
    // A pipe or a device has no positions to read by; said at once rather than waited on.
    reason = errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno);
    return false;
  }
  return true;
}

void TextFrameSource::index() const {
  std::call_once(indexOnce_, [this] {
    if (!buildFrameIndex(file_, index_)) {
      damage_.text = index_.readError;
      damage_.io = true;
      damage_.frame = 0;
      return;
    }
    frames_ = (long)indexedFrames(index_);
    size_t damagedFrame;
    if (firstDamagedFrame(file_, index_, &damagedFrame, &damage_.line, damage_.text))
      damage_.frame = (long)damagedFrame;
    else if (describeBrokenTail(file_, index_, &damage_.line, damage_.text))
      damage_.frame = frames_;
  });
}

long TextFrameSource::frameCount() const {
  index();
  return frames_;
}

SourceFault TextFrameSource::damage() const {
  index();
  return damage_;
}

bool TextFrameSource::readFrame(long i, RecordFrame &frame, SourceFault &fault) const {
  index();
  return readIndexedFrame(file_, index_, (size_t)i, frame, &fault.line, fault.text);
}

namespace {

void readerFault(const RecordReader &reader, SourceFault &fault) {
  fault.line = reader.errorLine;
  fault.text = reader.readError.empty() ? reader.error : reader.readError;
  fault.io = !reader.readError.empty();
  if (fault.text.empty()) fault.text = "the file is shorter than when it was indexed";
}

}  // namespace

bool TextFrameSource::readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const {
  if (start >= end) return true;
  index();
  RecordReader reader = readerAtFrame(file_, index_, (size_t)start);
  for (long i = start; i < end; i++) {
    auto rows = reinterpret_cast<uint16_t(*)[kRecordWidth]>(out + (size_t)(i - start) * kRecordHeight * kRecordWidth);
    if (!readRecordSection(reader, section, rows)) {
      readerFault(reader, fault);
      return false;
    }
  }
  return true;
}

bool TextFrameSource::readFramesInOrder(long start, long end, const std::function<bool(const RecordFrame &)> &take,
                                        SourceFault &fault) const {
  // From the first frame, the reader alone finds the frames and any damage,
  // to the end of the file; from another, the index says where it begins.
  RecordReader reader;
  if (start == 0) {
    reader = openRecordAt(file_, 0, 0);
  } else {
    index();
    if (start >= frames_) return FrameSource::readFramesInOrder(start, end, take, fault);
    reader = readerAtFrame(file_, index_, (size_t)start);
  }
  auto frame = std::make_unique<RecordFrame>();
  for (long i = start; i < end; i++) {
    if (!readRecordFrame(reader, *frame)) {
      if (reader.error.empty() && reader.readError.empty()) return true;  // the end of the file
      readerFault(reader, fault);
      return false;
    }
    if (!take(*frame)) return true;
  }
  return true;
}
