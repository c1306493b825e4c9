/*
 * Parses record text, a run of frames each made of the titles "Distance:", "Amp:" and "Rawdist:",
 * with kRecordHeight value lines under each title. A reader takes its data from a caller's buffer
 * or from a window filled from a FILE or from a RecordFile at an offset. Each frame read first
 * refills the window so that a whole valid block is in memory, then checks whether only blank
 * lines are left, then parses or skips the three sections. The first fault sets errorLine and
 * error (or readError), and every later read returns false.
 */
#include "record/record_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/files.h"

namespace {

// The next line without its end; false at the end of the data. `complete`
// tells whether the line had a line end.
bool nextLine(RecordReader &reader, const char *&start, size_t &length, bool &complete) {
  // The end of the data here is the end of the window, so a line that goes past it is seen as cut
  // short.
  if (reader.position >= reader.size) return false;
  start = reader.data + reader.position;
  const size_t left = reader.size - reader.position;
  const char *end = static_cast<const char *>(std::memchr(start, '\n', left));
  complete = end != nullptr;
  length = complete ? (size_t)(end - start) : left;
  reader.position += complete ? length + 1 : length;
  // One CR before the LF is dropped, so "Amp:\r\n" and "Amp:\n" both give "Amp:" with length 4; a
  // CR with no LF after it stays.
  if (complete && length > 0 && start[length - 1] == '\r') length--;
  reader.line++;
  return true;
}

// Printable ASCII is kept and other bytes become \xHH, and copying stops once the shown text
// reaches 40 characters; "..." is added only when the input was longer than 40 bytes.
std::string quoted(const char *text, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length && shown.size() < 40; i++) {
    const unsigned char ch = (unsigned char)text[i];
    if (ch >= 0x20 && ch < 0x7F) {
      shown += (char)ch;
    } else {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\x%02X", ch);
      shown += escape;
    }
  }
  if (length > 40) shown += "...";
  return "\"" + shown + "\"";
}

// Returns false, so a caller can write return fail(...) and the fault stays on the reader.
bool fail(RecordReader &reader, const std::string &what) {
  reader.errorLine = reader.line;
  reader.error = what;
  return false;
}

bool readTitle(RecordReader &reader, const char *title) {
  const char *text;
  size_t length;
  bool complete;
  if (!nextLine(reader, text, length, complete)) {
    // Counts the line that is not there, so the fault names the line after the last one in the
    // file.
    reader.line++;
    return fail(reader, std::string("expected \"") + title + "\", the file ends (a frame block cut short)");
  }
  // The match is exact, so trailing spaces or a different case count as a wrong title.
  if (length != std::strlen(title) || std::memcmp(text, title, length) != 0)
    return fail(reader, std::string("expected \"") + title + "\", found " + quoted(text, length));
  if (!complete) return fail(reader, std::string("expected a line end after \"") + title + "\" (a frame block cut short)");
  return true;
}

// With this test, a title that comes too early among the value lines is reported as too few value
// lines, not as a bad digit.
bool isSectionTitle(const char *text, size_t length) {
  for (const char *title : {"Distance:", "Amp:", "Rawdist:"})
    if (length == std::strlen(title) && std::memcmp(text, title, length) == 0) return true;
  return false;
}

// The longest value line: 320 values of 5 digits and a space, CR LF.
const size_t kLongestValueLine = kRecordWidth * 6 + 2;

// The next line, where a line of values belongs; false at the end of the
// data, which is then the fault.
bool takeValueLine(RecordReader &reader, const char *&text, size_t &length, bool &complete) {
  if (nextLine(reader, text, length, complete)) return true;
  reader.line++;
  return fail(reader, "expected a line of 320 values, the file ends (a frame block cut short)");
}

// Value line `row` (0-based) of the section `title`.
bool readValues(RecordReader &reader, const char *title, int row, uint16_t *values) {
  const char *text;
  size_t length;
  bool complete;
  if (!takeValueLine(reader, text, length, complete)) return false;
  if (isSectionTitle(text, length))
    return fail(reader, std::string("expected 24 value lines after \"") + title + "\", found " + std::to_string(row) +
                            " and then " + quoted(text, length));
  // This test comes before the cut-short test. A line that crosses the window end is longer than
  // kLongestValueLine, because the lookahead leaves room for a whole valid block, so such a line
  // is reported by its length.
  if (length > kLongestValueLine)
    return fail(reader, "expected a line of 320 values, found a line longer than " +
                            std::to_string(kLongestValueLine) + " bytes");
  if (!complete) return fail(reader, "expected a line of 320 values ending in a line end, the line is cut short");
  size_t i = 0;
  int count = 0;
  // Each value is 1 to 5 digits followed by one space, and the last value may have no space after
  // it. "1 2" parses two values and then fails at the count, while a double space fails as a
  // missing digit.
  while (i < length) {
    if (text[i] < '0' || text[i] > '9')
      return fail(reader, "expected a digit in value " + std::to_string(count + 1) + ", found " + quoted(text + i, 1));
    unsigned long value = 0;
    size_t digits = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
      // The digit limit is checked before the value is built up, so at most 99999 is held, and the
      // 65535 test below catches anything bigger.
      if (++digits > 5) return fail(reader, "value " + std::to_string(count + 1) + " has more than 5 digits");
      value = value * 10 + (unsigned long)(text[i] - '0');
      i++;
    }
    if (value > 65535)
      return fail(reader, "value " + std::to_string(count + 1) + " is " + std::to_string(value) + ", above 65535");
    // This test runs only after a 321st value has been parsed, so the fault says "more" rather
    // than giving a count.
    if (count == kRecordWidth) return fail(reader, "expected 320 values, found more");
    values[count++] = (uint16_t)value;
    if (i < length) {
      if (text[i] != ' ') return fail(reader, "expected a space after value " + std::to_string(count) + ", found " + quoted(text + i, 1));
      i++;
    }
  }
  if (count != kRecordWidth) return fail(reader, "expected 320 values, found " + std::to_string(count));
  return true;
}

// The window holds at least this much past the frame about to be read, or
// the rest of the file: twice the longest valid block.
const size_t kWindowLookahead = 2 * 75 * (kRecordWidth * 6 + 2);
// The data left over is always less than the lookahead, so a window twice that size always has
// room to read at least one more lookahead.
const size_t kWindowBytes = 2 * kWindowLookahead;

// Moves what is left of the window to its start and reads the file after it.
bool refillWindow(RecordReader &reader) {
  // Nothing is read while a lookahead of data is still ahead, or after the end of the file has
  // been seen.
  if (reader.fileEnded || reader.size - reader.position >= kWindowLookahead) return true;
  const size_t left = reader.size - reader.position;
  std::memmove(reader.window.data(), reader.window.data() + reader.position, left);
  // consumed counts the bytes dropped from the front of the window, so the window begins at that
  // offset from the reader's start.
  reader.consumed += (long long)reader.position;
  reader.position = 0;
  reader.size = left;
  while (reader.size < reader.window.size()) {
    char *into = reader.window.data() + reader.size;
    const size_t wanted = reader.window.size() - reader.size;
    size_t n;
    if (reader.source != nullptr) {
      // This offset is the file position of the byte just after the data already in the window.
      const long long got = reader.source->readAt(reader.sourceStart + reader.consumed + (long long)reader.size, into, wanted);
      // A failed read stays in readError, and every later read returns false at its first check.
      if (got < 0) {
        reader.readError = std::strerror(errno);
        return false;
      }
      n = (size_t)got;
    } else {
      n = fread(into, 1, wanted, reader.file);
      if (n == 0 && ferror(reader.file)) {
        reader.readError = std::strerror(errno);
        return false;
      }
    }
    reader.size += n;
    // Short reads keep the loop going; only a read that returns 0 bytes marks the end of the file.
    if (n == 0) {
      reader.fileEnded = true;
      break;
    }
  }
  reader.data = reader.window.data();
  return true;
}

// Editors on Windows start a UTF-8 file with one.
void skipByteOrderMark(RecordReader &reader) {
  if (reader.size - reader.position >= 3 && std::memcmp(reader.data + reader.position, "\xEF\xBB\xBF", 3) == 0)
    reader.position += 3;
}

// Whether the frames end here: at the end of the data after nothing but
// blank lines, which are then taken, however many. False, with nothing
// taken, when a frame may follow. A run of blank lines longer than the
// window that is followed by more text is a fault at its first line.
bool framesEndHere(RecordReader &reader) {
  // Kept because reader.line is not advanced while blank lines are passed over.
  const long firstBlankLine = reader.line + 1;
  bool windowTaken = false;
  for (;;) {
    for (size_t i = reader.position; i < reader.size; i++) {
      if (reader.data[i] == '\r' || reader.data[i] == '\n') continue;
      // The blank lines are still in the window, so they are left untaken for the frame parser to
      // report.
      if (!windowTaken) return false;
      // The blank lines before this text were dropped at a refill, so the fault is placed at the
      // first of them. The function returns true with error set, which makes the caller stop.
      reader.line = firstBlankLine;
      return !fail(reader, "expected \"Distance:\", found \"\"");
    }
    if (reader.fileEnded) {
      reader.position = reader.size;
      return true;
    }
    // The whole window was blank, but the file goes on, so it is dropped and more is read.
    reader.position = reader.size;
    windowTaken = true;
    if (!refillWindow(reader)) return true;  // readError says why
  }
}

bool readSection(RecordReader &reader, const char *title, uint16_t (*rows)[kRecordWidth]) {
  if (!readTitle(reader, title)) return false;
  for (int r = 0; r < kRecordHeight; r++)
    if (!readValues(reader, title, r, rows[r])) return false;
  return true;
}

// A section passed over: its title in place and 24 whole lines, no value read.
bool skipSection(RecordReader &reader, const char *title) {
  // Only the title and the line ends are checked. A missing value line therefore shows up later,
  // as a wrong title.
  if (!readTitle(reader, title)) return false;
  for (int r = 0; r < kRecordHeight; r++) {
    const char *text;
    size_t length;
    bool complete;
    if (!takeValueLine(reader, text, length, complete)) return false;
    if (!complete) return fail(reader, "expected a line of 320 values ending in a line end, the line is cut short");
  }
  return true;
}

}  // namespace

// The reader keeps the caller's pointer rather than a copy, so the buffer must outlive the reader.
RecordReader openRecord(const char *data, size_t size) {
  RecordReader reader;
  reader.data = data;
  reader.size = size;
  skipByteOrderMark(reader);
  return reader;
}

namespace {

RecordReader openWindowed(FILE *file, const RecordFile *source, int64_t sourceStart) {
  RecordReader reader;
  reader.file = file;
  reader.source = source;
  reader.sourceStart = sourceStart;
  reader.fileEnded = false;
  reader.window = ByteBuffer(kWindowBytes);
  reader.data = reader.window.data();
  // The result is not checked here: a failed first fill leaves readError set, and the first read
  // returns it.
  refillWindow(reader);
  return reader;
}

}  // namespace

RecordReader openRecordFile(FILE *file) {
  RecordReader reader = openWindowed(file, nullptr, 0);
  skipByteOrderMark(reader);
  return reader;
}

RecordReader openRecordAt(const RecordFile &file, int64_t offset, long linesBefore) {
  RecordReader reader = openWindowed(nullptr, &file, offset);
  if (offset == 0) skipByteOrderMark(reader);
  reader.line = linesBefore;
  return reader;
}

// Counts from the reader's start, including a byte order mark that was skipped.
long long recordBytesRead(const RecordReader &reader) { return reader.consumed + (long long)reader.position; }

bool readRecordFrame(RecordReader &reader, RecordFrame &frame) {
  if (!reader.error.empty() || !reader.readError.empty()) return false;
  if ((reader.file != nullptr || reader.source != nullptr) && !refillWindow(reader)) return false;
  // A true result with no error is a clean end of the frames; a true result with error or
  // readError set is a fault. In both cases the read returns false.
  if (framesEndHere(reader)) return false;
  return readSection(reader, "Distance:", frame.distance) && readSection(reader, "Amp:", frame.amplitude) &&
         readSection(reader, "Rawdist:", frame.raw);
}

// Values are parsed only for the chosen section; the other two have only their shape checked.
bool readRecordSection(RecordReader &reader, int section, uint16_t (*rows)[kRecordWidth]) {
  if (!reader.error.empty() || !reader.readError.empty()) return false;
  if ((reader.file != nullptr || reader.source != nullptr) && !refillWindow(reader)) return false;
  if (framesEndHere(reader)) return false;
  const char *titles[] = {"Distance:", "Amp:", "Rawdist:"};
  for (int s = 0; s < 3; s++)
    if (!(s == section ? readSection(reader, titles[s], rows) : skipSection(reader, titles[s]))) return false;
  return true;
}

bool skipRecordFrame(RecordReader &reader) {
  if (!reader.error.empty() || !reader.readError.empty()) return false;
  if ((reader.file != nullptr || reader.source != nullptr) && !refillWindow(reader)) return false;
  if (framesEndHere(reader)) return false;
  return skipSection(reader, "Distance:") && skipSection(reader, "Amp:") && skipSection(reader, "Rawdist:");
}

// Counts frames until the end or the first fault, and a fault is not reported. The scratch frame
// is put on the heap because it holds three whole sections.
long countRecordFrames(const char *data, size_t size) {
  RecordReader reader = openRecord(data, size);
  auto scratch = std::make_unique<RecordFrame>();
  long frames = 0;
  while (readRecordFrame(reader, *scratch)) frames++;
  return frames;
}

bool readWholeFile(const char *path, std::string &contents, std::string &error) {
  FILE *file = openFile(path, "rb");
  if (file == nullptr) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  contents.clear();
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) contents.append(buffer, n);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    error = std::string("cannot read ") + path;
    return false;
  }
  return true;
}
