#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "record/frame_index.h"
#include "tests/record_text.h"
#include "tests/test_platform.h"

namespace {

std::string replaceLine(std::string text, int lineNumber, const std::string &with) {
  size_t start = 0;
  for (int i = 1; i < lineNumber; i++) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, with);
}

struct Outcome {
  long frames = 0;
  long errorLine = 0;
  std::string error;
};

// `text` written to `path`, opened and indexed.
bool indexText(const std::string &path, const std::string &text, RecordFile &file, FrameIndex &index) {
  FILE *out = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  return file.open(path) && buildFrameIndex(file, index);
}

// Every frame as the sequential reader hands them out, and its fault.
Outcome readInOrder(const std::string &text) {
  RecordReader reader = openRecord(text.data(), text.size());
  static RecordFrame frame;
  Outcome outcome;
  while (readRecordFrame(reader, frame)) outcome.frames++;
  outcome.errorLine = reader.errorLine;
  outcome.error = reader.error;
  return outcome;
}

// The same through the index: each frame read by its number, the values
// checked, then what is wrong past the last whole frame.
Outcome readThroughIndex(const std::string &path, size_t *indexed) {
  RecordFile file;
  EXPECT_TRUE(file.open(path));
  FrameIndex index;
  EXPECT_TRUE(buildFrameIndex(file, index));
  *indexed = indexedFrames(index);
  Outcome outcome;
  static RecordFrame frame;
  for (size_t i = 0; i < *indexed; i++) {
    if (!readIndexedFrame(file, index, i, frame, &outcome.errorLine, outcome.error)) break;
    EXPECT_EQ(frame.raw[23][319], expected((int)i, 2, 23, 319));
    EXPECT_EQ(frame.distance[0][0], expected((int)i, 0, 0, 0));
    outcome.frames++;
  }
  if (outcome.error.empty()) describeBrokenTail(file, index, &outcome.errorLine, outcome.error);
  return outcome;
}

// The index finds what the reader finds: the same frames, and the same
// fault on the same line, on every kind of file the reader takes or refuses.
TEST(FrameIndex, FindsWhatTheReaderFinds) {
  const std::string three = block(0) + block(1) + block(2);
  const std::string longLine = valueLine(0, "");
  const struct { const char *what; std::string text; size_t indexed; } cases[] = {
      {"CR LF", three, 3},
      {"LF", block(0, "\n") + block(1, "\n"), 2},
      {"byte-order mark", "\xEF\xBB\xBF" + three, 3},
      {"blank lines at the end", three + "\r\n\n\r\n", 3},
      {"no frame", "", 0},
      {"only blank lines", "\r\n\r\n", 0},
      {"a cut last frame", three.substr(0, three.size() - 3000), 2},
      {"a last line without its end", three.substr(0, three.size() - 2), 2},
      {"a blank line between frames", block(0) + "\r\n" + block(1), 3},  // the blank line is a damaged frame
      {"a misspelt title", replaceLine(three, 76 + 25, "amp:\r"), 3},
      {"23 value lines", replaceLine(three, 75 + 50, "Rawdist:\r"), 3},  // the titles are in place
      {"a value above 65535", replaceLine(three, 80, "65536 " + longLine.substr(2) + "\r"), 3},
      {"a short value line", replaceLine(three, 160, "1 2 3\r"), 3},
      {"an over-long line", replaceLine(three, 160, longLine + longLine + "\r"), 3},
  };
  const std::string dir = makeTempDir();
  for (const auto &c : cases) {
    const std::string path = dir + "/record.txt";
    FILE *out = fopen(path.c_str(), "wb");
    fwrite(c.text.data(), 1, c.text.size(), out);
    fclose(out);
    size_t indexed = 0;
    const Outcome got = readThroughIndex(path, &indexed);
    const Outcome want = readInOrder(c.text);
    EXPECT_EQ(indexed, c.indexed) << c.what;
    EXPECT_EQ(got.frames, want.frames) << c.what;
    EXPECT_EQ(got.errorLine, want.errorLine) << c.what;
    EXPECT_EQ(got.error, want.error) << c.what;
  }
  removeTree(dir);
}

// The first `count` lines of `text`.
std::string firstLines(const std::string &text, int count) {
  size_t end = 0;
  for (int i = 0; i < count; i++) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

std::string withoutLine(const std::string &text, int lineNumber) {
  const std::string before = firstLines(text, lineNumber - 1);
  return before + text.substr(firstLines(text, lineNumber).size());
}

// Damage to the structure costs its own lines alone: the index goes on at
// the next whole block, the lines in between are damaged frames (one per 75
// lines, at least one) that tell the reader's first fault, and the frames
// after hold their own values with their lines counted as in the file.
TEST(FrameIndex, FindsTheWholeBlocksAfterDamage) {
  const std::string b0 = block(0), b1 = block(1), b2 = block(2), b3 = block(3);
  std::string garbage, huge = "x" + std::string(3 << 20, '7') + "\r\n";
  for (int i = 0; i < 150; i++) garbage += "# not a record line\r\n";
  const int kSound = -1;  // a damaged frame in `blocks`
  const struct {
    const char *what;
    std::string text;
    std::vector<int> blocks;  // each frame's block number, or kSound for damage
    bool brokenTail;
  } cases[] = {
      {"a value line missing", withoutLine(b0 + b1 + b2 + b3, 75 + 10), {0, kSound, 2, 3}, false},
      {"a line added", b0 + firstLines(b1, 30) + valueLine(5, "\r\n") + b1.substr(firstLines(b1, 30).size()) + b2,
       {0, kSound, 2}, false},
      {"a title misspelt", replaceLine(b0 + b1 + b2, 75 + 26, "Amp :\r"), {0, kSound, 2}, false},
      {"a blank line between frames", b0 + "\r\n" + b1 + b2, {0, kSound, 1, 2}, false},
      {"a block cut short by a restart", b0 + firstLines(b1, 40) + b2 + b3, {0, kSound, 2, 3}, false},
      {"150 lines of other text", b0 + garbage + b1, {0, kSound, kSound, 1}, false},
      {"a false start in the damage", b0 + "Distance:\r\n" + garbage.substr(0, 30 * 21) + b1, {0, kSound, 1}, false},
      {"a line longer than the pass's buffer", b0 + huge + b1, {0, kSound, 1}, false},
      {"damage at the start", "\r\n" + b0 + b1, {kSound, 0, 1}, false},
      {"damage with no block after it", b0 + b1 + "x\r\n" + firstLines(b2, 10), {0, 1}, true},
      {"text after blank lines at the end", b0 + "\r\n\r\nx\r\n", {0}, true},
  };
  const std::string dir = makeTempDir();
  static RecordFrame frame;
  for (const auto &c : cases) {
    RecordFile file;
    FrameIndex index;
    ASSERT_TRUE(indexText(dir + "/record.txt", c.text, file, index)) << c.what;
    ASSERT_EQ(indexedFrames(index), c.blocks.size()) << c.what;
    EXPECT_EQ(index.broken, c.brokenTail) << c.what;
    const Outcome inOrder = readInOrder(c.text);  // the first fault, as a streaming reader meets it
    bool firstFault = true;
    for (size_t i = 0; i < c.blocks.size(); i++) {
      long line = 0;
      std::string error;
      const bool read = readIndexedFrame(file, index, i, frame, &line, error);
      EXPECT_EQ(read, c.blocks[i] != kSound) << c.what << ", frame " << i << ": " << error;
      if (read) {
        EXPECT_EQ(frame.distance[3][4], expected(c.blocks[i], 0, 3, 4)) << c.what << ", frame " << i;
        EXPECT_EQ(frame.raw[23][319], expected(c.blocks[i], 2, 23, 319)) << c.what << ", frame " << i;
      } else if (firstFault) {
        EXPECT_EQ(line, inOrder.errorLine) << c.what;
        EXPECT_EQ(error, inOrder.error) << c.what;
        size_t first = 0;
        long firstLine = 0;
        std::string firstError;
        EXPECT_TRUE(firstDamagedFrame(file, index, &first, &firstLine, firstError)) << c.what;
        EXPECT_EQ(first, i) << c.what;
        EXPECT_EQ(firstLine, line) << c.what;
        firstFault = false;
      }
    }
    if (firstFault) {
      EXPECT_EQ(inOrder.frames, (long)c.blocks.size()) << c.what;
    }
  }
  removeTree(dir);
}

// After damage, a value fault is told at its own line of the file, by a
// frame read alone and by a reader that reads on from a frame.
TEST(FrameIndex, LinesAfterDamageAreTheFilesLines) {
  const std::string text = withoutLine(block(0) + block(1) + block(2) + block(3), 80);
  const int badLine = 74 + 75 + 75 + 30;  // in frame 3, one line earlier for the one taken out
  const std::string damaged = replaceLine(text, badLine, "65536 " + valueLine(0, "").substr(2) + "\r");
  const std::string dir = makeTempDir();
  RecordFile file;
  FrameIndex index;
  ASSERT_TRUE(indexText(dir + "/record.txt", damaged, file, index));
  ASSERT_EQ(indexedFrames(index), 4u);
  static RecordFrame frame;
  long line = 0;
  std::string error;
  EXPECT_FALSE(readIndexedFrame(file, index, 3, frame, &line, error));
  EXPECT_EQ(line, badLine) << error;
  RecordReader reader = readerAtFrame(file, index, 2);
  EXPECT_TRUE(readRecordFrame(reader, frame));
  EXPECT_EQ(frame.amplitude[0][0], expected(2, 1, 0, 0));
  EXPECT_FALSE(readRecordFrame(reader, frame));
  EXPECT_EQ(reader.errorLine, badLine) << reader.error;
  removeTree(dir);
}

// Past the index's read buffer, frame i is where the reader puts it.
TEST(FrameIndex, AFileLongerThanItsBufferKeepsEveryOffset) {
  std::string text;
  for (int f = 0; f < 40; f++) text += block(f, f % 2 ? "\n" : "\r\n");
  const std::string dir = makeTempDir();
  RecordFile file;
  FrameIndex index;
  ASSERT_TRUE(indexText(dir + "/record.txt", text, file, index));
  ASSERT_EQ(indexedFrames(index), 40u);
  EXPECT_FALSE(index.broken);
  static RecordFrame frame;
  long line = 0;
  std::string error;
  for (size_t i : {39u, 0u, 17u, 38u}) {
    ASSERT_TRUE(readIndexedFrame(file, index, i, frame, &line, error)) << error;
    EXPECT_EQ(frame.amplitude[5][7], expected((int)i, 1, 5, 7));
  }
  removeTree(dir);
}

// Threads reading frames of one open file at once, and readers going
// through it from different frames, each get the frames they asked for:
// no read moves a position another one uses.
TEST(FrameIndex, ThreadsReadOneFileAtOnce) {
  std::string text;
  for (int f = 0; f < 24; f++) text += block(f);
  const std::string dir = makeTempDir();
  RecordFile file;
  FrameIndex index;
  ASSERT_TRUE(indexText(dir + "/record.txt", text, file, index));
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      auto frame = std::make_unique<RecordFrame>();
      long line;
      std::string error;
      for (int round = 0; round < 20; round++)
        for (int k = 0; k < 24; k++) {
          const size_t i = (size_t)((k * 7 + t * 5 + round) % 24);
          if (!readIndexedFrame(file, index, i, *frame, &line, error)) failed++;
          else if (frame->raw[23][319] != expected((int)i, 2, 23, 319) ||
                   frame->distance[0][0] != expected((int)i, 0, 0, 0))
            wrong++;
        }
      RecordReader reader = readerAtFrame(file, index, (size_t)(t * 3));
      for (int i = t * 3; i < 24; i++)
        if (!readRecordSection(reader, 1, frame->amplitude) || frame->amplitude[5][7] != expected(i, 1, 5, 7)) wrong++;
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  removeTree(dir);
}

void appendText(const std::string &path, const std::string &text) {
  FILE *out = fopen(path.c_str(), "ab");
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One of the index's flags, read under its guard while the pass runs.
bool flag(FrameIndex &index, bool FrameIndex::*which) {
  std::lock_guard<std::mutex> lock(index.guard);
  return index.*which;
}

// A file still being written: the followed pass takes the frames as they
// come, each block arriving in pieces, and settles once the file's size has
// stayed the same for quietMs; a block left unfinished is damage only then,
// and taken back when the file grows again. Cut short under the pass, the
// frames still whole stay and the pass ends.
TEST(FrameIndex, FollowsAFileAsItIsWritten) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/record.txt";
  const std::string four = block(0) + block(1) + block(2) + block(3);
  const struct {
    const char *what;
    std::string start;              // there when the pass starts
    std::vector<std::string> later; // appended one by one while it runs
    bool cutToTwoAndAHalf;          // then cut short
    size_t frames;
    bool broken, shrank;
    std::string afterSettling;      // appended once settled: the frames grow to framesAfter, whole
    size_t framesAfter;
    long damagedFrame = -1;         // a frame that is a stretch of damage
  } cases[] = {
      {"grows by pieces of blocks", block(0).substr(0, 5000), {block(0).substr(5000), block(1).substr(0, 100),
                                                              block(1).substr(100) + block(2), block(3)}, false, 4,
       false, false, "", 0},
      {"stops inside a block, then goes on", block(0), {block(1), block(2).substr(0, 7000)}, false, 2, true, false,
       block(2).substr(7000) + block(3), 4},
      {"cut short while followed", four, {}, true, 2, false, true, "", 0},
      {"a writer starting again after a crash in a block", block(0), {firstLines(block(1), 5)}, false, 1, true, false,
       block(2) + block(3), 4, 1},
  };
  auto waitUntil = [](const std::function<bool()> &test) {
    for (int waited = 0; waited < 10000 && !test(); waited += 10) pause(10);
    return test();
  };
  for (const auto &c : cases) {
    std::filesystem::remove(path);
    appendText(path, c.start);
    RecordFile file;
    ASSERT_TRUE(file.open(path)) << c.what;
    FrameIndex index;
    index.follow = true;
    index.quietMs = 1000;
    std::thread pass([&] { buildFrameIndex(file, index); });
    for (const std::string &piece : c.later) {
      pause(50);
      appendText(path, piece);
    }
    if (c.cutToTwoAndAHalf) {
      while (indexedFrames(index) < 4) pause(5);  // cut after the pass has read it all
      std::filesystem::resize_file(path, block(0).size() * 5 / 2);
      pass.join();
      EXPECT_TRUE(flag(index, &FrameIndex::complete)) << c.what;
    } else {
      pause(50);
      EXPECT_FALSE(flag(index, &FrameIndex::settled) || flag(index, &FrameIndex::complete))
          << c.what << ": settled while the file was being written";
      EXPECT_TRUE(waitUntil([&] { return flag(index, &FrameIndex::settled); })) << c.what << ": never settled";
    }
    EXPECT_EQ(indexedFrames(index), c.frames) << c.what;
    EXPECT_EQ(flag(index, &FrameIndex::broken), c.broken) << c.what;
    EXPECT_EQ(flag(index, &FrameIndex::shrank), c.shrank) << c.what;
    if (!c.afterSettling.empty()) {
      appendText(path, c.afterSettling);
      EXPECT_TRUE(waitUntil([&] { return indexedFrames(index) == c.framesAfter; })) << c.what;
      EXPECT_FALSE(flag(index, &FrameIndex::broken)) << c.what << ": the unfinished block stayed damage once finished";
    }
    static RecordFrame frame;
    long line = 0;
    std::string error;
    for (size_t i = 0; i < indexedFrames(index); i++) {
      if ((long)i == c.damagedFrame) {
        EXPECT_FALSE(readIndexedFrame(file, index, i, frame, &line, error)) << c.what;
        continue;
      }
      ASSERT_TRUE(readIndexedFrame(file, index, i, frame, &line, error)) << c.what << ": " << error;
      EXPECT_EQ(frame.raw[23][319], expected((int)i, 2, 23, 319)) << c.what;
    }
    index.cancel = true;
    if (pass.joinable()) pass.join();
  }
  removeTree(dir);
}

// Cut short while followed, and a reader drops the frames past the new end
// before the pass sees the cut: the pass keeps what the reader kept.
TEST(FrameIndex, ACutSeenFirstByAReaderKeepsItsWholeFrames) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/cut.txt";
  appendText(path, block(0) + block(1) + block(2) + block(3));
  RecordFile file;
  ASSERT_TRUE(file.open(path));
  FrameIndex index;
  index.follow = true;
  std::thread pass([&] { buildFrameIndex(file, index); });
  for (int waited = 0; waited < 3000 && indexedFrames(index) < 4; waited += 5) pause(5);
  std::filesystem::resize_file(path, block(0).size() + block(1).size() + block(2).size() / 2);
  EXPECT_TRUE(dropFramesPastEnd(file, index));
  for (int waited = 0; waited < 3000 && !flag(index, &FrameIndex::complete); waited += 10) pause(10);
  EXPECT_EQ(indexedFrames(index), 2u);
  index.cancel = true;
  pass.join();
  removeTree(dir);
}

// A file finished long ago settles at once; one on a share whose clock is
// behind (written "in the future" or "long ago" by this machine's clock) is
// still followed by its size.
TEST(FrameIndex, ACopiedOldFileSettlesAtOnceAndStillGrows) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/old.txt";
  appendText(path, block(0) + block(1));
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(path, longAgo);
  RecordFile file;
  ASSERT_TRUE(file.open(path));
  FrameIndex index;
  index.follow = true;
  std::thread pass([&] { buildFrameIndex(file, index); });
  for (int waited = 0; waited < 2000 && !flag(index, &FrameIndex::settled); waited += 10) pause(10);
  EXPECT_TRUE(flag(index, &FrameIndex::settled)) << "a file an hour old is not taken as finished at once";
  appendText(path, block(2));
  std::filesystem::last_write_time(path, longAgo);  // its clock says it never changed
  for (int waited = 0; waited < 3000 && indexedFrames(index) < 3; waited += 10) pause(10);
  EXPECT_EQ(indexedFrames(index), 3u);
  index.cancel = true;
  pass.join();
  removeTree(dir);
}

// An index made before the file was cut: the frames past the new end are
// dropped, the others kept; an index that fits is left alone.
TEST(FrameIndex, DropsTheFramesACutTookAway) {
  const std::string dir = makeTempDir();
  RecordFile file;
  FrameIndex index;
  ASSERT_TRUE(indexText(dir + "/record.txt", block(0) + block(1) + block(2), file, index));
  EXPECT_FALSE(dropFramesPastEnd(file, index));
  std::filesystem::resize_file(dir + "/record.txt", block(0).size() * 2 - 1);
  static RecordFrame frame;
  long line = 0;
  std::string error;
  EXPECT_FALSE(readIndexedFrame(file, index, 1, frame, &line, error));
  EXPECT_TRUE(dropFramesPastEnd(file, index));
  EXPECT_EQ(indexedFrames(index), 1u);
  EXPECT_TRUE(index.shrank);
  EXPECT_TRUE(readIndexedFrame(file, index, 0, frame, &line, error)) << error;
  removeTree(dir);
}

// Only regular files: a folder and a pipe are refused at once, each with its
// reason, instead of an index of no frames or a wait for a writer.
TEST(RecordFile, RefusesWhatHasNoPositions) {
  const std::string dir = makeTempDir();
  RecordFile file;
  EXPECT_FALSE(file.open(dir));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(file.open(dir + "/missing.txt"));
  EXPECT_EQ(errno, ENOENT);
#ifndef _WIN32
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(file.open(fifo));  // no writer: open() would otherwise wait
  EXPECT_EQ(errno, ESPIPE);
  unlink(fifo.c_str());
#endif
  removeTree(dir);
}

}  // namespace
