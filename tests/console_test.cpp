/*
 * Tests the console's key handling and its text recorder through the global state they share.
 * InTempDir runs each test in a fresh working folder and resets the recorder, the run flag, the
 * view and the redraw count. The key table feeds every byte code to onKeyboard and checks that
 * only the listed letters act. The recorder tests check file names, the messages each state
 * prints, byte-exact frame blocks, mirrored amplitude rows, and how write failures cut back or
 * remove the file.
 */
#include <gtest/gtest.h>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/run_state.h"
#include "console/keyboard.h"
#include "console/recorder.h"
#include "record/record_naming.h"
#include "platform/files.h"
#include "device/protocol.h"
#include "app/receive_blocks.h"
#include "app/frame_images.h"
#include "tests/redraw_counter.h"
#include "tests/test_platform.h"
#include "viewer/view_state.h"

namespace {

// The exact text that H must print.
const char kHelp[] =
    "Key help:\n"
    "  [A]  Zoom out point cloud.\n"
    "  [D]  Zoom in point cloud.\n"
    "  [O]  Record distance and amp data.\n"
    "  [P]  Pause data record.\n"
    "  [H]  Print key help.\n"
    "  [Q]  Quit.\n"
    "Vision help:\n"
    "  [Z]  Top view.\n"
    "  [X]  Left side view.\n"
    "  [C]  Oblique view (from upper left).\n"
    "  [R]  Reset observation position (default is device's position).\n";

// Files by their UTF-8 names, as the recorder makes them.
std::string readFile(const std::string &name) {
  // A file that cannot be opened reads as empty, the same as an empty file.
  std::string text;
  FILE *in = openFile(name.c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
  fclose(in);
  return text;
}

void writeFile(const std::string &name, const std::string &text) {
  FILE *out = openFile(name.c_str(), "wb");
  // An ASSERT in a void helper returns from the helper only; the test goes on.
  ASSERT_NE(out, nullptr) << name;
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
}

// Each test runs in a fresh directory of its own, with the recorder idle.
struct InTempDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = makeTempDir();
    // The recorder makes its files by relative names, so they land in this folder.
    std::filesystem::current_path(dir);
    // A file left open by an earlier test is closed before its state is reset.
    if (recordFile) fclose(recordFile);
    recordFile = nullptr;
    recording = 0;
    recordFileName.clear();
    running = 1;
    viewState = ViewState();
    redrawRequests = 0;
  }
  void TearDown() override {
    if (recordFile) fclose(recordFile);
    recordFile = nullptr;
    recording = 0;
    // The test leaves the folder before removing it, since a working folder cannot always be
    // removed.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    removeTree(dir);
  }
  std::string captured(void (*action)()) {
    testing::internal::CaptureStdout();
    action();
    // The flush pushes buffered printf output into the capture before it is read.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

struct KeyTable : InTempDir {};

TEST_F(KeyTable, EveryCodeDoesItsCommandOrNothing) {
  for (int code = 0; code < 256; code++) {
    // Zoom 2 and rotX 10 are not the reset values, so any change or reset shows.
    viewState = ViewState();
    viewState.zoom = 2;
    viewState.rotX = 10;
    redrawRequests = 0;
    running = 1;
    testing::internal::CaptureStdout();
    onKeyboard((unsigned char)code, 0, 0);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // toupper lets both cases of a letter map to one command. isalpha keeps non-letters from
    // matching by accident.
    const char key = (char)std::toupper(code);
    const bool letter = std::isalpha(code) != 0;
    SCOPED_TRACE(code);
    // A multiplies zoom by 0.9 and D by 1.1, so 2 gives 1.8 and 2.2, compared at float precision.
    if (letter && key == 'A') { EXPECT_EQ(viewState.zoom, (float)(2 * 0.9)); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'D') { EXPECT_EQ(viewState.zoom, (float)(2 * 1.1)); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'Z') { EXPECT_EQ(viewState.rotX, -90); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'X') { EXPECT_EQ(viewState.rotY, -90); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'C') { EXPECT_EQ(viewState.rotX, -45); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'R') { EXPECT_EQ(viewState.rotX, 0); EXPECT_EQ(viewState.zoom, 1); EXPECT_EQ(redrawRequests, 1); }
    else if (letter && key == 'H') { EXPECT_EQ(out, kHelp); EXPECT_EQ(redrawRequests, 0); }
    else if (letter && key == 'Q') { EXPECT_EQ(running, 0); EXPECT_EQ(out, ""); }
    else if (letter && key == 'O') {
      EXPECT_EQ(recording, 1);
      EXPECT_EQ(out, std::string("Writing data to file: ") + recordFileName + " ...\n");
      // O leaves a file open, and pausing lets the next code start idle.
      pauseRecording();
    } else if (letter && key == 'P') { EXPECT_EQ(out, "Record was paused.\n"); }
    else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(redrawRequests, 0);
      EXPECT_EQ(running, 1);
      EXPECT_EQ(viewState.zoom, 2);
      EXPECT_EQ(viewState.rotX, 10);
      EXPECT_EQ(recording, 0);
    }
    if (!(letter && key == 'Q')) {
      EXPECT_EQ(running, 1);
    }
  }
}

TEST_F(KeyTable, ImageWindowCodesAboveByteActAsTheirLowBits) {
  // The low byte of 0x100000 | 'q' is 'q', so the high bits are dropped and the key quits.
  const int fromWaitKey = 0x100000 | 'q';
  onKeyboard((unsigned char)(fromWaitKey & 0xFF), 0, 0);
  EXPECT_EQ(running, 0);
  running = 1;
  // -1 masked to a byte is 255, which must do nothing.
  onKeyboard((unsigned char)(-1 & 0xFF), 0, 0);  // no key
  EXPECT_EQ(running, 1);
  EXPECT_EQ(redrawRequests, 0);
}

struct Recorder : InTempDir {};

void fillFrame(uint16_t undistorted, uint16_t raw, uint16_t amplitude) {
  frameImages.undistortedDistance.setTo(undistorted);
  frameImages.rawDistance.setTo(raw);
  // Amplitude is a raw byte buffer, low byte first, unlike the two distance images.
  for (int i = 0; i < kFrameWidth * kFrameHeight; i++) {
    amplitudeBlock[2 * i] = (unsigned char)(amplitude & 0xFF);
    amplitudeBlock[2 * i + 1] = (unsigned char)(amplitude >> 8);
  }
}

TEST(RecordFileName, LocalTimeWithLeadingZerosAndFullwidthColons) {
  // UTC0 makes local time equal UTC, so the name shows the hour as given.
  setTimeZone("UTC0");
  std::tm t = {};
  // tm_mon counts from 0 and tm_year from 1900.
  t.tm_year = 2019 - 1900, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 4, t.tm_min = 7, t.tm_sec = 9;
  const int64_t moment = utcSeconds(&t);
  // Count 1 gives the plain name; count 3 adds "_3".
  const std::string name = formatRecordFileName(moment, 1);
  EXPECT_EQ(name, "2019-03-05 04\xEF\xBC\x9A" "07\xEF\xBC\x9A" "09.txt");
  EXPECT_EQ(name.size(), 27u);  // 25 bytes with the two-byte colon, 27 with UTF-8's three
  EXPECT_EQ(name.find(':'), std::string::npos);
  EXPECT_EQ(formatRecordFileName(moment, 3), "2019-03-05 04\xEF\xBC\x9A" "07\xEF\xBC\x9A" "09_3.txt");
  // A sensor's own file when several are recorded at once.
  EXPECT_EQ(formatRecordFileName(moment, 2, "left"), "2019-03-05 04\xEF\xBC\x9A" "07\xEF\xBC\x9A" "09 left_2.txt");
  setTimeZone("XST-8");  // eight hours east of UTC
  // Eight hours east turns hour 04 into 12.
  EXPECT_EQ(formatRecordFileName(moment, 1), "2019-03-05 12\xEF\xBC\x9A" "07\xEF\xBC\x9A" "09.txt");
}

TEST_F(Recorder, StateTable) {
  // Pausing while idle only prints the notice.
  EXPECT_EQ(captured(pauseRecording), "Record was paused.\n");
  const std::string started = captured(startRecording);
  ASSERT_EQ(recording, 1);
  const std::string name = recordFileName;
  EXPECT_EQ(started, "Writing data to file: " + name + " ...\n");
  // A second O while recording warns and keeps the same file and name.
  EXPECT_EQ(captured(startRecording),
            "WARN:\n  Data is being written into file: " + name +
                ".\n  If you want to record data in other files, please press [P] to stop current record.\n");
  EXPECT_EQ(recording, 1);
  EXPECT_EQ(recordFileName, name);
  // O then P with no frame between: no empty file is left for the tools to refuse.
  EXPECT_EQ(captured(pauseRecording), "No frame was recorded; " + name + " was removed.\nRecord was paused.\n");
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(recordFile, nullptr);
  EXPECT_EQ(recordFileName, name) << "the name is kept after P";
  // The file must be gone after P.
  EXPECT_EQ(fopen(name.c_str(), "rb"), nullptr) << "the empty file is still there";
}

TEST_F(Recorder, ANameOfAnyLengthTheSystemTakesRecords) {
  // Far past the 64 bytes the name once had to fit in.
  const std::string folder = std::string(120, 'f');
  // A 120-byte folder plus a 100-byte file name, all relative to the test's folder.
  std::filesystem::create_directory(folder);
  const std::string name = folder + "/" + std::string(100, 'r') + "\xEF\xBC\x9A.txt";
  ASSERT_TRUE(startRecordingAs(name.c_str()));
  fillFrame(0, 0, 0);
  writeFrameRecord();
  closeRecording();
  EXPECT_EQ(recordFileName, name);
  // One all-zero frame is 46251 bytes, the size checked in FrameBlocksByteForByte.
  EXPECT_EQ(readFile(name).size(), 46251u);
}

TEST_F(Recorder, ATakenNameGetsASuffixAndTheEarlierFileStaysIntact) {
  // Take the plain names of the next seconds, as an earlier O, P within
  // the same second would have.
  const int64_t now = (int64_t)std::time(nullptr);
  // Three seconds are covered, so the second startRecording lands in still finds its plain name
  // taken.
  for (int64_t t = now; t < now + 3; t++) writeFile(formatRecordFileName(t, 1), "earlier recording");
  captured(startRecording);
  ASSERT_EQ(recording, 1);
  const std::string second = recordFileName;
  EXPECT_NE(second.find("_2.txt"), std::string::npos) << second;
  fillFrame(0, 0, 0);
  writeFrameRecord();
  captured(pauseRecording);
  // The plain name of the second the recording used must still hold the earlier text.
  EXPECT_EQ(readFile(formatRecordFileName(recordStartTime, 1)), "earlier recording");
  EXPECT_EQ(readFile(second).size(), 46251u);
}

TEST_F(Recorder, CannotCreateFileWarnsAndStaysIdle) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot remove the working directory";
#else
  // POSIX lets the working folder be removed, after which creating a file there fails with ENOENT.
  ASSERT_EQ(rmdir(dir.c_str()), 0);  // the working directory is gone
#endif
  const std::string out = captured(startRecording);
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(recordFile, nullptr);
  EXPECT_EQ(out, std::string("WARN:\n  Cannot create file ") + recordFileName + ": No such file or directory.\n");
}


std::string valueLine(const std::string &value) {
  std::string line;
  // Every value, including the last, is followed by a space, and each line ends in CRLF.
  for (int c = 0; c < kFrameWidth; c++) line += value + " ";
  return line + "\r\n";
}

// Blocks are written in the order Distance, Amp, Rawdist.
std::string uniformBlock(const std::string &u, const std::string &a, const std::string &r) {
  std::string block = "Distance:\r\n";
  for (int i = 0; i < kFrameHeight; i++) block += valueLine(u);
  block += "Amp:\r\n";
  for (int i = 0; i < kFrameHeight; i++) block += valueLine(a);
  block += "Rawdist:\r\n";
  for (int i = 0; i < kFrameHeight; i++) block += valueLine(r);
  return block;
}

TEST_F(Recorder, FrameBlocksByteForByte) {
  captured(startRecording);
  ASSERT_EQ(recording, 1);
  fillFrame(0, 0, 0);
  writeFrameRecord();
  fillFrame(65535, 65535, 65535);
  writeFrameRecord();
  // fillFrame takes undistorted, raw, amplitude, while the block lists amplitude before raw; hence
  // "7", "300", "40000" below.
  fillFrame(7, 40000, 300);
  writeFrameRecord();
  const std::string name = recordFileName;
  captured(pauseRecording);
  const std::string zero = uniformBlock("0", "0", "0");
  const std::string full = uniformBlock("65535", "65535", "65535");
  // 27 bytes of headings, plus 3 × kFrameHeight lines of kFrameWidth "0 " pairs and a CRLF. A
  // five-digit value makes each pair six bytes instead.
  EXPECT_EQ(zero.size(), 46251u);
  EXPECT_EQ(full.size(), 138411u);
  EXPECT_TRUE(readFile(name) == zero + full + uniformBlock("7", "300", "40000"));
}

TEST_F(Recorder, ValuesAtEveryDigitCountBoundary) {
  captured(startRecording);
  std::string want;
  // Each value sits on one side of a change in digit count, where a fixed-width formatter would go
  // wrong.
  for (unsigned v : {9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 12345u, 60000u}) {
    fillFrame((uint16_t)v, (uint16_t)v, (uint16_t)v);
    writeFrameRecord();
    want += uniformBlock(std::to_string(v), std::to_string(v), std::to_string(v));
  }
  const std::string name = recordFileName;
  captured(pauseRecording);
  EXPECT_TRUE(readFile(name) == want);
}

TEST_F(Recorder, AmplitudeRowsAreMirroredLikeTheDistances) {
  for (int r = 0; r < kFrameHeight; r++)
    for (int k = 0; k < kFrameWidth; k++) {
      // Each sample encodes its row and column as r × 1000 + k, so its place in the output is
      // readable.
      const uint16_t v = (uint16_t)(r * 1000 + k);
      amplitudeBlock[2 * (r * kFrameWidth + k)] = (unsigned char)(v & 0xFF);
      amplitudeBlock[2 * (r * kFrameWidth + k) + 1] = (unsigned char)(v >> 8);
    }
  captured(startRecording);
  writeFrameRecord();
  const std::string name = recordFileName;
  captured(pauseRecording);
  std::istringstream lines(readFile(name));
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << "line " << number;
    const int ampRow = number - 26;
    if (ampRow >= 0 && ampRow < kFrameHeight) {
      // Line r runs from the last sample of received row r to its first.
      std::string want;
      for (int k = kFrameWidth - 1; k >= 0; k--) want += std::to_string(ampRow * 1000 + k) + " ";
      EXPECT_EQ(line, want + "\r") << "Amp line " << ampRow;
    }
    number++;
  }
  // Three headings and three times kFrameHeight rows.
  EXPECT_EQ(number, 75);
}

// Write failures are provoked with a file size limit and /dev/full, which
// only POSIX systems have.
#ifndef _WIN32
// A recording whose writes fail once `limit` bytes are in the file, with
// `blocks` all-zero frames offered; what the recorder printed.
std::string recordUnderFileSizeLimit(rlim_t limit, int blocks) {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit previous;
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  small.rlim_cur = limit;
  // Only the soft limit is lowered, so the previous limits can be put back.
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  startRecording();
  fillFrame(0, 0, 0);
  // Offering stops once the recorder stops itself after a failure.
  for (int i = 0; i < blocks && recording; i++) writeFrameRecord();
  fflush(stdout);
  setrlimit(RLIMIT_FSIZE, &previous);
  return testing::internal::GetCapturedStdout();
}

TEST_F(Recorder, WriteFailureCutsTheFileBackToItsWholeFrames) {
  // Two zero blocks are 92502 bytes, under 100000. The third would bring the file to 138753.
  const std::string out = recordUnderFileSizeLimit(100000, 3);  // two all-zero blocks fit, the third does not
  const std::string name = recordFileName;
  EXPECT_EQ(out, "Writing data to file: " + name + " ...\nWARN:\n  Writing to file " + name +
                     " failed: File too large. Record was stopped.\n  The file was cut back to its 2 whole frames.\n");
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(recordFile, nullptr);
  const std::string zero = uniformBlock("0", "0", "0");
  EXPECT_TRUE(readFile(name) == zero + zero) << "the file is not exactly the two whole blocks";
}

TEST_F(Recorder, WriteFailureInTheFirstFrameRemovesTheFile) {
  // 10000 bytes is below one 46251-byte block, so the first frame already fails.
  const std::string out = recordUnderFileSizeLimit(10000, 1);
  const std::string name = recordFileName;
  EXPECT_EQ(out, "Writing data to file: " + name + " ...\nWARN:\n  Writing to file " + name +
                     " failed: File too large. Record was stopped.\n  The file held no whole frame and was removed.\n");
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(openFile(name.c_str(), "rb"), nullptr);
}

TEST_F(Recorder, FullDeviceWarnsWithTheSystemsReason) {
  captured(startRecording);
  const std::string name = recordFileName;
  // Every write to /dev/full fails with ENOSPC.
  recordFile = freopen("/dev/full", "wb", recordFile);
  ASSERT_NE(recordFile, nullptr);
  fillFrame(1, 2, 3);
  testing::internal::CaptureStdout();
  writeFrameRecord();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARN:\n  Writing to file " + name + " failed: No space left on device. Record was stopped.\n"
            "  The file held no whole frame and was removed.\n");
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(recordFile, nullptr);
}
#endif

}  // namespace
