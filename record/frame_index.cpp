#include "record/frame_index.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "record/byte_buffer.h"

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

namespace {

// What the pass tells lines apart by: the titles, blank lines, the rest.
enum LineKind : unsigned char { kOtherLine, kDistanceLine, kAmpLine, kRawdistLine, kBlankLine };

LineKind kindOf(const char *line, size_t length) {
  if (length > 10) return kOtherLine;  // every value line; no title is longer, with its CR
  if (isBlank(line, length)) return kBlankLine;
  if (isLine(line, length, "Distance:")) return kDistanceLine;
  if (isLine(line, length, "Amp:")) return kAmpLine;
  if (isLine(line, length, "Rawdist:")) return kRawdistLine;
  return kOtherLine;
}

// Whether line `lineInBlock` (0-based) of a block may be of this kind: the
// titles in their places; any other line is a value line, not judged here.
bool fitsBlock(int lineInBlock, LineKind kind) {
  if (lineInBlock == 0) return kind == kDistanceLine;
  if (lineInBlock == 25) return kind == kAmpLine;
  if (lineInBlock == 50) return kind == kRawdistLine;
  return true;
}

// The pass's state between lines: the block it is in, or the stretch of
// blank lines or damage since the last whole block; the last 75 lines, for
// finding where whole blocks begin again.
struct Pass {
  std::vector<int64_t> found;  // entries not yet handed over
  std::vector<FrameIndex::LineMark> marks;
  std::vector<size_t> damaged;
  size_t entries = 0;          // listed so far, handed over or not
  long expectedLine = 0;       // lines before the next entry by the last mark
  int64_t blockStart = 0;      // where the next entry, or the stretch, begins
  long blockLine = 0;          // lines before it
  int lineInBlock = 0;
  bool blankTail = false;      // blank lines since the last whole block: the file may end here
  bool inDamage = false;       // lines since the last whole block that make no block
  std::vector<int64_t> stretchMarks;  // where the stretch's lines blockLine + 75 j begin
  struct Seen {
    int64_t start = 0;
    LineKind kind = kOtherLine;
  } recent[kRecordBlockLines];
  long line = 0;               // lines before the current one

  LineKind kindAt(long recentLine) const { return recent[recentLine % kRecordBlockLines].kind; }

  void listEntry(int64_t start, long linesBefore, bool isDamage) {
    if (linesBefore != expectedLine) marks.push_back({entries, linesBefore});
    if (isDamage) damaged.push_back(entries);
    found.push_back(start);
    entries++;
    expectedLine = linesBefore + kRecordBlockLines;
  }

  // A line from `start` to `next` (after its line end) of this kind;
  // true when it ends a whole block.
  bool take(int64_t start, int64_t next, LineKind kind) {
    recent[line % kRecordBlockLines] = {start, kind};
    bool whole = false;
    if (!inDamage) {
      if (blankTail && kind != kBlankLine) {
        inDamage = true;  // text after blank lines: they and it are damage
      } else if (blankTail || (lineInBlock == 0 && kind == kBlankLine)) {
        if (!blankTail) stretchMarks.assign(1, start);
        else if ((line - blockLine) % kRecordBlockLines == 0) stretchMarks.push_back(start);
        blankTail = true;
      } else if (!fitsBlock(lineInBlock, kind)) {
        inDamage = true;
        stretchMarks.assign(1, blockStart);
      } else if (++lineInBlock == kRecordBlockLines) {
        listEntry(blockStart, blockLine, false);
        blockStart = next, blockLine = line + 1, lineInBlock = 0;
        whole = true;
      }
    }
    if (inDamage) whole = resynchronise(start, next);
    line++;
    return whole;
  }

  // In a stretch of damage: whether the 75 lines up to this one are a
  // whole block; if so, the stretch becomes damaged entries and the block
  // the next whole one.
  bool resynchronise(int64_t start, int64_t next) {
    const long sinceStretch = line - blockLine;
    if (sinceStretch % kRecordBlockLines == 0 && (size_t)(sinceStretch / kRecordBlockLines) == stretchMarks.size())
      stretchMarks.push_back(start);
    const long first = line - (kRecordBlockLines - 1);
    if (first <= blockLine || kindAt(first) != kDistanceLine || kindAt(first + 25) != kAmpLine ||
        kindAt(first + 50) != kRawdistLine)
      return false;
    const long stretchLines = first - blockLine;
    const size_t pieces = (size_t)std::max(1L, (stretchLines + kRecordBlockLines / 2) / kRecordBlockLines);
    for (size_t j = 0; j < pieces; j++) listEntry(stretchMarks[j], blockLine + (long)j * kRecordBlockLines, true);
    listEntry(recent[first % kRecordBlockLines].start, first, false);
    blockStart = next, blockLine = line + 1, lineInBlock = 0;
    inDamage = blankTail = false;
    return true;
  }

  // Whether what follows the last whole block is no whole frame (blank
  // lines alone are not).
  bool unfinished(size_t kept) const { return kept > 0 || lineInBlock != 0 || inDamage; }
};

}  // namespace

bool buildFrameIndex(const RecordFile &file, FrameIndex &index) {
  ByteBuffer buffer(1 << 20);
  Pass pass;
  size_t kept = 0;             // bytes of an unfinished line at the buffer's start
  int64_t offset = 0;          // of buffer[0] in the file
  bool first = true;
  bool longLine = false;       // in a line longer than the buffer, begun at longLineStart
  int64_t longLineStart = 0;
  bool firstLook = true;       // the first time a followed pass is at the end
  auto publish = [&](bool done, bool broken) {
    std::lock_guard<std::mutex> lock(index.guard);
    index.starts.insert(index.starts.end(), pass.found.begin(), pass.found.end());
    index.lineMarks.insert(index.lineMarks.end(), pass.marks.begin(), pass.marks.end());
    index.damaged.insert(index.damaged.end(), pass.damaged.begin(), pass.damaged.end());
    index.wholeEnd = pass.blockStart;
    pass.found.clear(), pass.marks.clear(), pass.damaged.clear();
    if (done) index.complete = true, index.broken = broken;
  };
  for (;;) {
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
    if (first && size >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0)
      position = 3, pass.blockStart = 3;
    first = false;
    while (position < size) {
      const char *line = buffer.data() + position;
      const char *end = static_cast<const char *>(std::memchr(line, '\n', size - position));
      if (end == nullptr) break;  // the rest of the line is in the next read
      const int64_t next = offset + (int64_t)(end + 1 - buffer.data());
      const bool whole = longLine ? pass.take(longLineStart, next, kOtherLine)
                                  : pass.take(offset + (int64_t)position, next, kindOf(line, (size_t)(end - line)));
      longLine = false;
      // The first frame at once (a player shows it while the pass goes on), then in batches.
      if (whole && (pass.found.size() >= 4096 || index.starts.empty())) publish(false, false);
      position = (size_t)(end + 1 - buffer.data());
    }
    // Keep the unfinished line; of one longer than the buffer, only where it began.
    kept = size - position;
    if (kept == buffer.size()) {
      if (!longLine) longLineStart = offset + (int64_t)position;
      longLine = true;
      position = size, kept = 0;
    }
    std::memmove(buffer.data(), buffer.data() + position, kept);
    offset += (int64_t)position;
    if (n > 0) continue;
    bool shorter = false;
    if (index.follow) {
      publish(false, false);
      if (waitForMore(file, index, offset + (int64_t)kept, pass.unfinished(kept) || longLine, firstLook, shorter)) {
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
    break;
  }
  // The end: a line without its end, a block cut short or a stretch of
  // damage with no whole block after it is damage.
  publish(true, pass.unfinished(kept) || longLine);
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
  while (!index.damaged.empty() && index.damaged.back() >= keep) index.damaged.pop_back();
  while (!index.lineMarks.empty() && index.lineMarks.back().frame >= keep) index.lineMarks.pop_back();
  index.wholeEnd = end;
  index.shrank = true;
  index.broken = false;
  return true;
}

size_t indexedFrames(FrameIndex &index) {
  std::lock_guard<std::mutex> lock(index.guard);
  return index.starts.size();
}

long linesBeforeFrame(const FrameIndex &index, size_t i) {
  const auto after = std::upper_bound(index.lineMarks.begin(), index.lineMarks.end(), i,
                                      [](size_t frame, const FrameIndex::LineMark &mark) { return frame < mark.frame; });
  if (after == index.lineMarks.begin()) return (long)i * kRecordBlockLines;
  const FrameIndex::LineMark &mark = *(after - 1);
  return mark.linesBefore + (long)(i - mark.frame) * kRecordBlockLines;
}

namespace {

bool isDamaged(const FrameIndex &index, size_t i) {
  return std::binary_search(index.damaged.begin(), index.damaged.end(), i);
}

// The reader's first fault from `start` on, in a window of its own: a
// stretch of damage may run on for any length, and its fault may lie at
// the line after it (blank lines are damage only when text follows them).
void faultFrom(const RecordFile &file, int64_t start, long linesBefore, long *errorLine, std::string &error) {
  RecordReader reader = openRecordAt(file, start, linesBefore);
  auto scratch = std::make_unique<RecordFrame>();
  readRecordFrame(reader, *scratch);
  *errorLine = reader.errorLine;
  error = reader.readError.empty() ? reader.error : reader.readError;
  if (error.empty()) error = "the lines here make no frame block", *errorLine = linesBefore + 1;
}

}  // namespace

RecordReader readerAtFrame(const RecordFile &file, FrameIndex &index, size_t i) {
  int64_t start;
  long linesBefore;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    start = index.starts.at(i);
    linesBefore = linesBeforeFrame(index, i);
  }
  return openRecordAt(file, start, linesBefore);
}

bool firstDamagedFrame(const RecordFile &file, FrameIndex &index, size_t *frame, long *errorLine, std::string &error) {
  int64_t start;
  long linesBefore;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    if (index.damaged.empty()) return false;
    *frame = index.damaged.front();
    start = index.starts[*frame];
    linesBefore = linesBeforeFrame(index, *frame);
  }
  faultFrom(file, start, linesBefore, errorLine, error);
  return true;
}

bool readIndexedFrame(const RecordFile &file, FrameIndex &index, size_t i, RecordFrame &frame, long *errorLine,
                      std::string &error) {
  int64_t start, end;
  long linesBefore;
  bool damaged;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    if (i >= index.starts.size()) {
      error = "no frame " + std::to_string(i + 1);
      *errorLine = 0;
      return false;
    }
    start = index.starts[i];
    end = i + 1 < index.starts.size() ? index.starts[i + 1] : index.wholeEnd;
    linesBefore = linesBeforeFrame(index, i);
    damaged = isDamaged(index, i);
  }
  if (damaged) {
    faultFrom(file, start, linesBefore, errorLine, error);
    return false;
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
  reader.line = linesBefore;
  if (readRecordFrame(reader, frame)) return true;
  *errorLine = reader.errorLine;
  error = reader.error;
  return false;
}

bool describeBrokenTail(const RecordFile &file, FrameIndex &index, long *errorLine, std::string &error) {
  int64_t start;
  long linesBefore;
  {
    std::lock_guard<std::mutex> lock(index.guard);
    if (!(index.complete || index.settled) || !index.broken) return false;
    start = index.wholeEnd;
    linesBefore = linesBeforeFrame(index, index.starts.size());
  }
  RecordReader reader = openRecordAt(file, start, linesBefore);
  auto scratch = std::make_unique<RecordFrame>();
  while (readRecordFrame(reader, *scratch)) {}
  *errorLine = reader.errorLine;
  error = reader.readError.empty() ? reader.error : reader.readError;
  return !error.empty();
}
