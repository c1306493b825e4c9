#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/record_text.h"
#include "tests/test_platform.h"
#include "record/record_reader.h"

namespace {

struct Outcome {
  long frames;
  long errorLine;
  std::string error;
};

// Reads every frame of an in-memory text and checks three sample values per frame against
// expected() for that frame's index. It returns the count and the reader's final error. The frame
// is static, so all calls share one buffer instead of each putting a frame on the stack.
Outcome readAll(const std::string &text) {
  RecordReader reader = openRecord(text.data(), text.size());
  static RecordFrame frame;
  Outcome outcome{0, 0, ""};
  while (readRecordFrame(reader, frame)) {
    EXPECT_EQ(frame.distance[3][5], expected((int)outcome.frames, 0, 3, 5));
    EXPECT_EQ(frame.amplitude[23][319], expected((int)outcome.frames, 1, 23, 319));
    EXPECT_EQ(frame.raw[0][0], expected((int)outcome.frames, 2, 0, 0));
    outcome.frames++;
  }
  outcome.errorLine = reader.errorLine;
  outcome.error = reader.error;
  return outcome;
}

TEST(RecordReader, ReadsCrLfAndLfFilesAndTheEmptyFile) {
  EXPECT_EQ(readAll(block(0) + block(1) + block(2)).frames, 3);
  // The same frames with bare LF line ends instead of CRLF.
  EXPECT_EQ(readAll(block(0, "\n") + block(1, "\n")).frames, 2);
  // A byte-order mark before the first frame, blank lines after the last.
  for (const std::string &text : {"\xEF\xBB\xBF" + block(0) + block(1), block(0) + block(1) + "\r\n\r\n\n"}) {
    const Outcome outcome = readAll(text);
    EXPECT_EQ(outcome.frames, 2);
    EXPECT_EQ(outcome.error, "");
  }
  // An empty text gives no frame and no fault.
  const Outcome empty = readAll("");
  EXPECT_EQ(empty.frames, 0);
  EXPECT_EQ(empty.error, "");
}

std::string replaceLine(std::string text, int lineNumber, const std::string &with) {
  size_t start = 0;
  for (int i = 1; i < lineNumber; i++) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, with);
}

TEST(RecordReader, MalformedFilesNameTheLineAndWhatWasExpected) {
  const std::string two = block(0) + block(1);
  // 320 values, each followed by a space, with no line end. substr(2) drops its first value "0 ",
  // so a new first value keeps the count at 320.
  std::string longLine = valueLine(0, "");
  const struct { std::string text; long frames, line; std::string error; } cases[] = {
      {replaceLine(two, 76, "Distanse:\r"), 1, 76, "expected \"Distance:\", found \"Distanse:\""},
      {replaceLine(two, 101, "amp:\r"), 1, 101, "expected \"Amp:\", found \"amp:\""},
      {replaceLine(two, 50, "Rawdist:\r"), 0, 50, "expected 24 value lines after \"Amp:\", found 23 and then \"Rawdist:\""},
      {replaceLine(two, 80, longLine + longLine + "\r"), 1, 80, "expected a line of 320 values, found a line longer than 1922 bytes"},
      {replaceLine(two, 26, valueLine(5, "\r")), 0, 26, "expected \"Amp:\", found \"35 48 61 74 87 100 113 126 139 152 165 1...\""},
      {replaceLine(two, 80, "1 2 3\r"), 1, 80, "expected 320 values, found 3"},
      {replaceLine(two, 80, longLine + "5 \r"), 1, 80, "expected 320 values, found more"},
      {replaceLine(two, 3, "65536 " + longLine.substr(2) + "\r"), 0, 3, "value 1 is 65536, above 65535"},
      {replaceLine(two, 3, "123456 " + longLine.substr(2) + "\r"), 0, 3, "value 1 has more than 5 digits"},
      {replaceLine(two, 4, "1 -2 " + longLine.substr(4) + "\r"), 0, 4, "expected a digit in value 2, found \"-\""},
      {replaceLine(two, 4, "1  2 " + longLine.substr(4) + "\r"), 0, 4, "expected a digit in value 2, found \" \""},
      {replaceLine(two, 4, "1,2 " + longLine.substr(4) + "\r"), 0, 4, "expected a space after value 1, found \",\""},
      {two.substr(0, two.size() - 30), 1, 150, "expected a line of 320 values ending in a line end, the line is cut short"},
      {two.substr(0, two.size() - 2000), 1, 149, "expected a line of 320 values ending in a line end, the line is cut short"},
      {block(0) + "Distance:\r\n", 1, 77, "expected a line of 320 values, the file ends (a frame block cut short)"},
      {block(0) + "Distance:", 1, 76, "expected a line end after \"Distance:\" (a frame block cut short)"},
      {block(0) + "\r\n" + block(1), 1, 76, "expected \"Distance:\", found \"\""},  // blank lines only at the end
      {std::string("\xEF\xBB") + two, 0, 1, "expected \"Distance:\", found \"\\xEF\\xBBDistance:\""},
      {replaceLine(two, 2, std::string("1\0", 2) + "2\r"), 0, 2, "expected a space after value 1, found \"\\x00\""},
  };
  // The frame count shows where reading stopped: a fault in frame 1 still lets frame 0 through.
  for (const auto &c : cases) {
    const Outcome got = readAll(c.text);
    EXPECT_EQ(got.frames, c.frames) << c.error;
    EXPECT_EQ(got.errorLine, c.line) << c.error;
    EXPECT_EQ(got.error, c.error);
  }
}

// A file longer than the reader's window: every frame, and a fault's line
// number, come out as from the whole text.
TEST(RecordReader, FileReadInAWindowGivesTheSameFramesAndLines) {
  std::string text;
  for (int f = 0; f < 24; f++) text += block(f);
  const std::string damaged = replaceLine(text, 75 * 21 + 7, "1 2 3\r");
  const std::string dir = makeTempDir();
  for (const std::string &content : {text, damaged}) {
    const std::string path = dir + "/record.txt";
    // Written in binary mode so the CRLF line ends reach the file unchanged.
    FILE *out = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), out);
    fclose(out);
    FILE *in = fopen(path.c_str(), "rb");
    RecordReader reader = openRecordFile(in);
    static RecordFrame frame;
    long frames = 0;
    while (readRecordFrame(reader, frame)) {
      ASSERT_EQ(frame.raw[23][319], expected((int)frames, 2, 23, 319));
      frames++;
    }
    fclose(in);
    const Outcome whole = readAll(content);
    EXPECT_EQ(frames, whole.frames);
    EXPECT_EQ(reader.errorLine, whole.errorLine);
    EXPECT_EQ(reader.error, whole.error);
    // The reader has taken in every byte exactly when the text had no fault.
    EXPECT_EQ(recordBytesRead(reader) == (long long)content.size(), whole.error.empty());
  }
  EXPECT_EQ(readAll(damaged).frames, 21);
  removeTree(dir);
}

// Blank lines at the end are taken however many there are, also far more
// than the window holds; a longer run of them with text after it is a fault
// at its first line.
TEST(RecordReader, BlankLinesAtTheEndBeyondTheWindow) {
  std::string blanks;
  // 350000 CRLF pairs, 700000 bytes.
  for (int i = 0; i < 350000; i++) blanks += "\r\n";
  const std::string dir = makeTempDir();
  const struct { std::string content; long frames, line; std::string error; } cases[] = {
      {block(0) + blanks, 1, 0, ""},
      {block(0) + blanks + "x\r\n", 1, 76, "expected \"Distance:\", found \"\""},
  };
  for (const auto &c : cases) {
    const std::string path = dir + "/record.txt";
    FILE *out = fopen(path.c_str(), "wb");
    fwrite(c.content.data(), 1, c.content.size(), out);
    fclose(out);
    FILE *in = fopen(path.c_str(), "rb");
    RecordReader reader = openRecordFile(in);
    static RecordFrame frame;
    long frames = 0;
    while (readRecordFrame(reader, frame)) frames++;
    fclose(in);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(reader.error, c.error);
    EXPECT_EQ(reader.errorLine, c.line);
    // Neither case causes a read error on the file.
    EXPECT_EQ(reader.readError, "");
  }
  removeTree(dir);
}

TEST(RecordReader, CountMatchesTheFramesRead) {
  // The third block, cut at 5000 bytes, is not counted: only whole frames are.
  const std::string text = block(0) + block(1) + block(2).substr(0, 5000);
  EXPECT_EQ(countRecordFrames(text.data(), text.size()), 2);
}

// Passing over a frame judges its lines, not its values: a value out of
// range is no fault there, a line cut short or a title out of place is.
TEST(RecordReader, SkippingAFrameChecksItsLinesOnly) {
  const std::string two = block(0) + block(1);
  // The same replacement as replaceLine, applied to the two-frame text.
  auto lineReplaced = [&](int number, const std::string &with) {
    std::string text = two;
    size_t start = 0;
    for (int i = 1; i < number; i++) start = text.find('\n', start) + 1;
    return text.replace(start, text.find('\n', start) - start, with);
  };
  // skipped says whether skipRecordFrame passes over frame 0, and errorLine where it stops if not.
  // The line holding 70000 passes even though it has only three values.
  const struct { const char *what; std::string text; bool skipped; long errorLine; } cases[] = {
      {"sound", two, true, 0},
      {"a value above 65535", lineReplaced(3, "70000 1 2\r"), true, 0},
      {"a misspelt title", lineReplaced(26, "amp:\r"), false, 26},
      {"a frame cut short", two.substr(0, 3000), false, 3},
  };
  for (const auto &c : cases) {
    RecordReader reader = openRecord(c.text.data(), c.text.size());
    EXPECT_EQ(skipRecordFrame(reader), c.skipped) << c.what;
    EXPECT_EQ(reader.errorLine, c.errorLine) << c.what << ": " << reader.error;
    // After a sound skip of the full text, the next read is frame 1. Failed skips, and the cut
    // text, leave nothing to read on.
    if (!c.skipped || c.text.size() < two.size()) continue;
    static RecordFrame frame;
    EXPECT_TRUE(readRecordFrame(reader, frame)) << c.what << ": " << reader.error;
    EXPECT_EQ(frame.distance[0][0], expected(1, 0, 0, 0)) << c.what;
  }
}

}  // namespace
