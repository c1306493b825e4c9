#include "record/frame_index.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

bool isLine(const char *text, size_t length, const char *title) {
  if (length > 0 && text[length - 1] == '\r') length--;
  return length == std::strlen(title) && std::memcmp(text, title, length) == 0;
}

bool isBlank(const char *text, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (text[i] != '\r') return false;
  return true;
}

// At the end of a followed file its size is looked at this often, and a
// cancel every kCancelStepMs.
const int kFollowStepMs = 500;
const int kCancelStepMs = 50;

void settle(FrameIndex &index, bool settled, bool unfinished) {
  std::lock_guard<std::mutex> lock(index.guard);
  index.settled = settled;
  index.unfinished = unfinished;
  index.broken = settled && unfinished;
}

// At the end of a followed file: true when there is more to read. While
// nothing new comes, the index is settled (its frames final, an unfinished
// last block damage) once the file's size has not changed for quietMs, and
// unsettled when it grows. The file's own time counts only at the first
// look (a file finished long ago settles at once): a share's clock may be
// off. False when cancelled, or when the file has become shorter than what
// was read (`shorter`).
bool waitForMore(const RecordFile &file, FrameIndex &index, int64_t readUpTo, bool unfinished, bool firstLook,
                 bool &shorter) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point quietSince = Clock::now();
  if (firstLook && file.ageMs() >= index.quietMs) quietSince -= std::chrono::milliseconds(index.quietMs);
  for (;;) {
    const long long size = file.size();
    shorter = size >= 0 && size < readUpTo;
    if (size < 0 || shorter) return false;
    if (size > readUpTo) {
      settle(index, false, false);
      return true;
    }
    settle(index, Clock::now() - quietSince >= std::chrono::milliseconds(index.quietMs), unfinished);
    for (int waited = 0; waited < kFollowStepMs; waited += kCancelStepMs) {
      if (index.cancel) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kCancelStepMs));
    }
  }
}

}  // namespace

bool buildFrameIndex(const RecordFile &file, FrameIndex &index) {
  std::vector<char> buffer(1 << 20);
  std::vector<int64_t> found;  // handed over in batches
  size_t kept = 0;             // bytes of an unfinished line at the buffer's start
  int64_t offset = 0;          // of buffer[0] in the file
  int64_t blockStart = 0;
  int lineInBlock = 0;
  bool blankTail = false, first = true, broken = false;
  bool firstLook = true;       // the first time a followed pass is at the end
  auto publish = [&](bool done) {
    std::lock_guard<std::mutex> lock(index.guard);
    index.starts.insert(index.starts.end(), found.begin(), found.end());
    index.wholeEnd = blockStart;
    found.clear();
    if (done) index.complete = true, index.broken = broken;
  };
  while (!broken) {
    if (index.cancel) break;
    const long long got = file.readAt(offset + (int64_t)kept, buffer.data() + kept, buffer.size() - kept);
    if (got < 0) {
      std::lock_guard<std::mutex> lock(index.guard);
      index.readError = std::strerror(errno);
      index.complete = true;
      return false;
    }
    const size_t n = (size_t)got;
    const size_t size = kept + n;
    size_t position = 0;
    if (first && size >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) position = 3, blockStart = 3;
    first = false;
    while (position < size && !broken) {
      const char *line = buffer.data() + position;
      const char *end = static_cast<const char *>(std::memchr(line, '\n', size - position));
      if (end == nullptr) break;  // the rest of the line is in the next read
      const size_t length = (size_t)(end - line);
      if (blankTail) {
        broken = !isBlank(line, length);
      } else if (lineInBlock == 0 && isBlank(line, length)) {
        blankTail = true;  // blank lines may end the file; nothing else may follow them
      } else if ((lineInBlock == 0 && !isLine(line, length, "Distance:")) ||
                 (lineInBlock == 25 && !isLine(line, length, "Amp:")) ||
                 (lineInBlock == 50 && !isLine(line, length, "Rawdist:"))) {
        broken = true;
      } else if (++lineInBlock == kRecordBlockLines) {
        found.push_back(blockStart);
        blockStart = offset + (int64_t)(end + 1 - buffer.data());
        lineInBlock = 0;
        // The first frame at once (a player shows it while the pass goes on), then in batches.
        if (found.size() >= 4096 || index.starts.empty()) publish(false);
      }
      position = (size_t)(end + 1 - buffer.data());
    }
    if (broken) break;
    // Keep the unfinished line; one longer than the buffer is damage.
    kept = size - position;
    if (kept == buffer.size()) {
      broken = true;
      break;
    }
    std::memmove(buffer.data(), buffer.data() + position, kept);
    offset += (int64_t)position;
    if (n > 0) continue;
    bool shorter = false;
    if (index.follow) {
      publish(false);
      const bool unfinished = kept > 0 || lineInBlock != 0;
      if (waitForMore(file, index, offset + (int64_t)kept, unfinished, firstLook, shorter)) {
        firstLook = false;
        continue;
      }
    }
    if (shorter) {
      // Cut short under the pass: what was read past the new end is gone.
      // Its frames were published before the wait; publishing again would
      // put back the end of frames a reader may have dropped meanwhile.
      {
        std::lock_guard<std::mutex> lock(index.guard);
        index.complete = true;
        index.broken = false;
      }
      dropFramesPastEnd(file, index);
      return true;
    }
    // The end: a line without its end, or a block cut short, is damage.
    broken = kept > 0 || lineInBlock != 0;
    break;
  }
  publish(true);
  return true;
}

bool dropFramesPastEnd(const RecordFile &file, FrameIndex &index) {
  const long long size = file.size();
  if (size < 0) return false;
  std::lock_guard<std::mutex> lock(index.guard);
  if (index.wholeEnd <= size) return false;
  size_t keep = index.starts.size();
  int64_t end = index.wholeEnd;
  while (keep > 0 && end > size) end = index.starts[--keep];
  index.starts.resize(keep);
  index.wholeEnd = end;
  index.shrank = true;
  index.broken = false;
  return true;
}

size_t indexedFrames(FrameIndex &index) {
  std::lock_guard<std::mutex> lock(index.guard);
  return index.starts.size();
}

RecordReader readerAtFrame(const RecordFile &file, FrameIndex &index, size_t i) {
  int64_t start;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    start = index.starts.at(i);
  }
  return openRecordAt(file, start, (long)i * kRecordBlockLines);
}

bool readIndexedFrame(const RecordFile &file, FrameIndex &index, size_t i, RecordFrame &frame, long *errorLine,
                      std::string &error) {
  int64_t start, end;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    if (i >= index.starts.size()) {
      error = "no frame " + std::to_string(i + 1);
      *errorLine = 0;
      return false;
    }
    start = index.starts[i];
    end = i + 1 < index.starts.size() ? index.starts[i + 1] : index.wholeEnd;
  }
  // Just the frame's bytes: its 75 lines, in memory of this call's own.
  std::vector<char> bytes((size_t)(end - start));
  const long long got = file.readAt(start, bytes.data(), bytes.size());
  if (got != (long long)bytes.size()) {
    error = got < 0 ? std::strerror(errno) : "the file is shorter than when it was indexed";
    *errorLine = 0;
    return false;
  }
  RecordReader reader = openRecord(bytes.data(), bytes.size());
  reader.line = (long)i * kRecordBlockLines;
  if (readRecordFrame(reader, frame)) return true;
  *errorLine = reader.errorLine;
  error = reader.error;
  return false;
}

bool describeBrokenTail(const RecordFile &file, FrameIndex &index, long *errorLine, std::string &error) {
  int64_t start;
  size_t frames;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    if (!(index.complete || index.settled) || !index.broken) return false;
    start = index.wholeEnd;
    frames = index.starts.size();
  }
  RecordReader reader = openRecordAt(file, start, (long)frames * kRecordBlockLines);
  auto scratch = std::make_unique<RecordFrame>();
  while (readRecordFrame(reader, *scratch)) {}
  *errorLine = reader.errorLine;
  error = reader.readError.empty() ? reader.error : reader.readError;
  return !error.empty();
}
