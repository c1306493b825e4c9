/*
 * Serves a record file's frames by position from one index pass, which runs once through call_once
 * on whichever thread asks first. openSaved can fill that index instead, so no pass is made. Once
 * sealed, each read checks the seal before and after it reads; a change replaces the read's fault.
 * readFramesInOrder can start at frame 0 or at a part's byte without the index; other starts
 * position a reader by the index.
 */
#include "record/text_source.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

bool TextFrameSource::open(const std::string &utf8Path, std::string &reason) {
  if (!file_.open(utf8Path)) {
    // A pipe or a device has no positions to read by; said at once rather than waited on.
    reason = errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno);
    return false;
  }
  path_ = utf8Path;
  return true;
}

// If the pass fails, the fault is io at frame 0 and frames_ stays 0. Otherwise the first damaged
// frame is reported. Failing that, a broken tail is reported at frame frames_, just past the last
// whole frame.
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

// The seal covers the file up to index_.wholeEnd, so the index must exist first. sealed_ is set
// only after sealing succeeds.
bool TextFrameSource::seal() {
  index();
  std::lock_guard<std::mutex> lock(sealGuard_);
  if (!sealFile(file_, index_.wholeEnd, seal_)) return false;
  sealed_ = true;
  return true;
}

std::string TextFrameSource::changed() const {
  if (!sealed_) return "";
  std::lock_guard<std::mutex> lock(sealGuard_);
  return checkSeal(file_, seal_);
}

// Any change replaces the whole fault with the change's text and changed set.
bool TextFrameSource::refuseChange(SourceFault &fault) const {
  const std::string change = changed();
  if (change.empty()) return false;
  fault = SourceFault();
  fault.text = change;
  fault.changed = true;
  return true;
}

TextFrameSource::Saved TextFrameSource::saved() const {
  index();
  Saved saved;
  {
    std::lock_guard<std::mutex> lock(index_.guard);
    saved.starts = index_.starts;
    saved.wholeEnd = index_.wholeEnd;
    saved.lineMarks = index_.lineMarks;
    saved.damaged = index_.damaged;
  }
  std::lock_guard<std::mutex> lock(sealGuard_);
  saved.seal = seal_;
  return saved;
}

// call_once here uses up indexOnce_, so later index() calls keep the saved index instead of
// scanning the file. If the check finds a change, the file is closed and `reason` is left
// untouched.
bool TextFrameSource::openSaved(const std::string &utf8Path, const Saved &saved, bool sealed, std::string &reason,
                                std::string &changed) {
  if (!open(utf8Path, reason)) return false;
  std::call_once(indexOnce_, [&] {
    std::lock_guard<std::mutex> lock(index_.guard);
    index_.starts = saved.starts;
    index_.wholeEnd = saved.wholeEnd;
    index_.lineMarks = saved.lineMarks;
    index_.damaged = saved.damaged;
    index_.complete = true;
    frames_ = (long)saved.starts.size();
  });
  std::lock_guard<std::mutex> lock(sealGuard_);
  if (sealed) {
    seal_ = saved.seal;
    changed = checkReopened(file_, seal_);
    if (!changed.empty()) {
      file_.close();
      return false;
    }
  } else if (!sealFile(file_, saved.wholeEnd, seal_)) {
    reason = std::strerror(errno);
    return false;
  }
  sealed_ = true;
  return true;
}

// With frames_ 10 and frames 4, the parts start at frames 0, 4 and 8 and hold 4, 4 and 2 frames. A
// count below 1 becomes 1. An empty index gives no parts.
std::vector<FrameSource::Part> TextFrameSource::parts(long frames) const {
  index();
  frames = std::max(1L, frames);
  std::vector<Part> parts;
  std::lock_guard<std::mutex> lock(index_.guard);
  for (long i = 0; i < frames_; i += frames) parts.push_back(Part{i, std::min(frames, frames_ - i), index_.starts[(size_t)i]});
  return parts;
}

long TextFrameSource::framesAtMost() const {
  // A frame's 72 lines of 320 values take two bytes a value at the least
  // (a digit and the separator after it).
  const long long kSmallestFrameBytes = 72LL * kRecordWidth * 2;
  const long long bytes = file_.size();
  return bytes < 0 ? -1 : (long)(bytes / kSmallestFrameBytes);
}

void TextFrameSource::startAt(const Part &part) { start_ = part; }

bool TextFrameSource::readFrame(long i, RecordFrame &frame, SourceFault &fault) const {
  index();
  if (refuseChange(fault)) return false;
  const bool read = readIndexedFrame(file_, index_, (size_t)i, frame, &fault.line, fault.text);
  if (refuseChange(fault)) return false;  // while it was read
  return read;
}

namespace {

void readerFault(const RecordReader &reader, SourceFault &fault) {
  fault.line = reader.errorLine;
  // readError comes before error. When both are empty, the reader hit a clean end before the
  // frames the index had counted.
  fault.text = reader.readError.empty() ? reader.error : reader.readError;
  fault.io = !reader.readError.empty();
  if (fault.text.empty()) fault.text = "the file is shorter than when it was indexed";
}

}  // namespace

bool TextFrameSource::readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const {
  if (start >= end) return true;
  index();
  if (refuseChange(fault)) return false;
  RecordReader reader = readerAtFrame(file_, index_, (size_t)start);
  bool read = true;
  for (long i = start; i < end && read; i++) {
    // Each frame takes 24 × 320 = 7680 values of `out`, placed at (i − start) × 7680. The loop
    // stops at the first failing frame.
    auto rows = reinterpret_cast<uint16_t(*)[kRecordWidth]>(out + (size_t)(i - start) * kRecordHeight * kRecordWidth);
    if (!readRecordSection(reader, section, rows)) {
      readerFault(reader, fault);
      read = false;
    }
  }
  if (refuseChange(fault)) return false;
  return read;
}

bool TextFrameSource::readFramesInOrder(long start, long end, const std::function<bool(const RecordFrame &)> &take,
                                        SourceFault &fault) const {
  // From the first frame, the reader alone finds the frames and any damage,
  // to the end of the file; from another, the index says where it begins.
  if (refuseChange(fault)) return false;
  RecordReader reader;
  if (start == 0) {
    reader = openRecordAt(file_, 0, 0);
  } else if (start == start_.first && start_.place >= 0) {
    // Line numbering starts after start × 75 lines, since each earlier block is 75 lines.
    reader = openRecordAt(file_, start_.place, start * kRecordBlockLines);
  } else {
    index();
    // A start past the indexed frames has no byte to begin at, so the base class handles it.
    if (start >= frames_) return FrameSource::readFramesInOrder(start, end, take, fault);
    reader = readerAtFrame(file_, index_, (size_t)start);
  }
  // Kept on the heap because a RecordFrame is 46080 bytes.
  auto frame = std::make_unique<RecordFrame>();
  bool read = true;
  for (long i = start; i < end; i++) {
    if (!readRecordFrame(reader, *frame)) {
      // A clean end and a `take` that returns false both stop the loop with `read` still true.
      if (!reader.error.empty() || !reader.readError.empty()) readerFault(reader, fault), read = false;
      break;  // damage, or the end of the file
    }
    if (!take(*frame)) break;
  }
  if (refuseChange(fault)) return false;
  return read;
}
