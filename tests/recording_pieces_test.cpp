/*
 * Tests how recordings are named and cut into pieces: names made from a moment, an attempt and a
 * sensor, the rotation period parsed from text, and RecordingOutputs. RecordingOutputs routes each
 * sensor's frames to its own text files and starts a new piece at the first frame that arrives
 * past the current period. The naming tests run under the InUtc fixture, so the times in names do
 * not depend on the machine's zone. The piece tests stamp each frame with its sensor and number
 * and hand frames over with steady-clock arrival times in microseconds. They then read every
 * listed file back to check that each frame landed exactly once, in order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_naming.h"
#include "capture/recording_outputs.h"
#include "capture/rotation_period.h"
#include "record/record_file.h"
#include "record/record_naming.h"
#include "record/record_reader.h"
#include "tests/test_platform.h"

namespace {

// 2026-12-14 20:30:05 in the zone the names are given in (set by the test).
const int64_t kMoment = 1797280205;
#define COLON "\xEF\xBC\x9A"  // U+FF1A FULLWIDTH COLON, as the names have it

// Sets or clears TZ, then calls tzset so later local-time conversions see the change. An empty
// zone unsets the variable on POSIX and is passed to _putenv_s as it is on Windows.
void setZone(const char *zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone);
  _tzset();
#else
  if (*zone != '\0') setenv("TZ", zone, 1);
  else unsetenv("TZ");
  tzset();
#endif
}

// Local time is UTC while a test runs, whatever the machine's zone.
class InUtc : public ::testing::Test {
 protected:
  // Keeps the zone the process had, if any, so TearDown can put it back.
  void SetUp() override {
    const char *zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) zone_ = zone;
    setZone("UTC");
  }
  // With no zone before, TZ is cleared rather than left at UTC.
  void TearDown() override { setZone(hadZone_ ? zone_.c_str() : ""); }

 private:
  bool hadZone_ = false;
  std::string zone_;
};

using RecordNaming = InUtc;

TEST_F(RecordNaming, StoresAndPiecesAreNamedAfterTheTimeAsTextFilesAre) {
  struct Case {
    std::string made, expected;
  };
  // Attempt 1 adds nothing, and a later attempt adds _N. A piece name puts "_" and the time before
  // the suffix. A dot inside a directory name, or a file name's leading dot, is not taken as a
  // suffix.
  const Case cases[] = {
      {formatRecordFileName(kMoment, 1), "2026-12-14 20" COLON "30" COLON "05.txt"},
      {formatStoreName(kMoment, 1), "2026-12-14 20" COLON "30" COLON "05.zarr"},
      {formatStoreName(kMoment, 3), "2026-12-14 20" COLON "30" COLON "05_3.zarr"},
      {formatPieceName("run.zarr", kMoment, 1), "run_2026-12-14 20" COLON "30" COLON "05.zarr"},
      {formatPieceName("run.zarr", kMoment, 2), "run_2026-12-14 20" COLON "30" COLON "05_2.zarr"},
      {formatPieceName("data/run-left.txt", kMoment, 1), "data/run-left_2026-12-14 20" COLON "30" COLON "05.txt"},
      {formatPieceName("v1.2/run", kMoment, 1), "v1.2/run_2026-12-14 20" COLON "30" COLON "05"},  // no suffix
      {formatPieceName("data/.hidden", kMoment, 1), "data/.hidden_2026-12-14 20" COLON "30" COLON "05"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST_F(RecordNaming, EachOutputOfARecordingHasTheNameItsFormatAndPieceGiveIt) {
  const std::string time = "2026-12-14 20" COLON "30" COLON "05";
  struct Case {
    OutputFormat format;
    std::string out;
    bool pieces;
    int attempt;
    std::string sensor;
    std::string expected;
    bool afterTime;
  };
  // A text output with no out is named after the time, with the sensor added after a space. Given
  // an out, it takes that name with the sensor joined by '-', and pieces add the time after '_'. A
  // store never carries the sensor in these cases. namedAfterTime is true exactly where out is
  // empty or pieces is set.
  const Case cases[] = {
      {OutputFormat::kText, "", false, 1, "", time + ".txt", true},
      {OutputFormat::kText, "", false, 2, "left", time + " left_2.txt", true},
      {OutputFormat::kText, "run.txt", false, 1, "", "run.txt", false},
      {OutputFormat::kText, "run.txt", false, 1, "left", "run-left.txt", false},
      {OutputFormat::kText, "run.txt", true, 1, "", "run_" + time + ".txt", true},
      {OutputFormat::kText, "run.txt", true, 2, "left", "run-left_" + time + "_2.txt", true},
      {OutputFormat::kText, "", true, 1, "left", time + " left.txt", true},
      {OutputFormat::kStore, "", false, 1, "", time + ".zarr", true},
      {OutputFormat::kStore, "", true, 4, "left", time + "_4.zarr", true},
      {OutputFormat::kStore, "rig.zarr", false, 1, "left", "rig.zarr", false},
      {OutputFormat::kStore, "rig.zarr", true, 1, "left", "rig_" + time + ".zarr", true},
  };
  for (const Case &c : cases) {
    OutputNaming naming;
    naming.format = c.format;
    naming.out = c.out;
    naming.pieces = c.pieces;
    EXPECT_EQ(outputName(naming, kMoment, c.attempt, c.sensor), c.expected);
    EXPECT_EQ(namedAfterTime(naming), c.afterTime) << c.expected;
  }
}

TEST(RotationPeriod, SecondsMinutesAndHoursAndNothingElse) {
  struct Case {
    const char *text;
    int64_t us;  // 0: refused
  };
  // The text is a number with at most one fractional part, then s, m, h or nothing for seconds.
  // The cases accept 0.1 s up to 8784 h and refuse 0.09 s and 8785 h. They also refuse signs,
  // exponents, spaces, a bare or trailing dot, mixed units, capitals and overflowing digits.
  const Case cases[] = {
      {"90s", 90000000},   {"15m", 900000000},  {"1h", 3600000000LL}, {"90", 90000000},
      {"0.5s", 500000},    {"0.1", 100000},     {"1.25m", 75000000},  {"8784h", 8784LL * 3600000000LL},
      {"0.3", 300000},     {"", 0},             {"s", 0},             {"0", 0},
      {"0s", 0},           {"0.09s", 0},        {"8785h", 0},         {"-5s", 0},
      {"+5s", 0},          {"1e3", 0},          {"5 s", 0},           {" 5", 0},
      {".5", 0},           {"1.", 0},           {"1.2.3", 0},         {"1h30m", 0},
      {"10S", 0},          {"10x", 0},          {"10sec", 0},         {"nan", 0},
      {"inf", 0},          {"99999999999999999999999h", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(rotationPeriodUs(c.text), c.us) << "'" << c.text << "'";
}

// The current steady-clock time in microseconds; the piece tests add their arrival offsets to it.
int64_t steadyNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A frame that says whose it is and its number: sensor in distance[0][0], number in [0][1].
void stamp(RecordFrame &frame, int sensor, int number) {
  frame.distance[0][0] = (uint16_t)sensor;
  frame.distance[0][1] = (uint16_t)number;
}

// The stamps of the frames of a text file, in order.
std::vector<int> numbersIn(const std::string &name, int sensor) {
  RecordFile file;
  std::vector<int> numbers;
  // A file that will not open gives {-1}, so the comparison with the expected numbers fails.
  if (!file.open(name)) return {-1};
  RecordReader reader = openRecordAt(file, 0, 0);
  auto frame = std::make_unique<RecordFrame>();
  while (readRecordFrame(reader, *frame)) {
    EXPECT_EQ(frame->distance[0][0], sensor) << name;
    numbers.push_back(frame->distance[0][1]);
  }
  return numbers;
}

// "NAME: 12 frames" as the outputs list them: NAME and 12.
std::pair<std::string, long> nameAndFrames(const std::string &line) {
  // Splits at the last ": ", so any earlier one stays in the name.
  const size_t colon = line.rfind(": ");
  return {line.substr(0, colon), std::stol(line.substr(colon + 2))};
}

PieceSettings textSettings(const std::string &dir, const std::vector<std::string> &sensors) {
  PieceSettings settings;
  // One address per sensor name, all alike; the outputs are text, cut into pieces, named from
  // run.txt in dir.
  for (const std::string &name : sensors) settings.sensors.push_back(SensorAddress{name, "127.0.0.1", 50660, {}});
  settings.naming.format = OutputFormat::kText;
  settings.naming.out = dir + "/run.txt";
  settings.naming.pieces = true;
  settings.version = "test";
  return settings;
}

TEST(RecordingOutputs, TheFirstFramePastAPeriodStartsAPieceAndEmptyPeriodsMakeNone) {
  const int64_t period = 100000;
  struct Case {
    const char *what;
    std::vector<int64_t> arrivals;  // after the first frame's, in µs
    std::vector<long> pieces;       // frames in each piece
  };
  // Periods of 100000 µs count from the first frame's arrival. In "a silent period" nothing comes
  // in [100000, 200000), so 250000 starts the second piece and 430000 the third. In "the periods
  // stay", the piece begun at 150000 still ends at 200000. After the long silence, the piece
  // opened at 1000000 runs until 1100000.
  const Case cases[] = {
      {"steady", {0, 50000, 99999, 100000, 150000, 199999, 200000}, {3, 3, 1}},
      {"a silent period", {0, 50000, 99000, 250000, 260000, 430000}, {3, 2, 1}},
      {"the periods stay where they were", {0, 150000, 199999, 200000}, {1, 2, 1}},
      {"a long silence", {0, 1000000, 1000001, 1099999, 1100000}, {1, 3, 1}},
      {"one piece", {0, 1, 99999}, {3}},
  };
  for (const Case &c : cases) {
    const std::string dir = makeTempDir();
    RecordingOutputs outputs(textSettings(dir, {"s"}), period);
    ASSERT_TRUE(outputs.open());
    const int64_t first = steadyNowUs();
    auto frame = std::make_unique<RecordFrame>();
    for (size_t i = 0; i < c.arrivals.size(); i++) {
      stamp(*frame, 1, (int)i);
      std::string reason;
      ASSERT_TRUE(outputs.sink(0).put(*frame, first + c.arrivals[i], reason)) << reason;
    }
    ASSERT_TRUE(outputs.finish());
    EXPECT_EQ(outputs.pieces(), (int)c.pieces.size()) << c.what;
    // framesKept counts frames across all pieces, not just the last one.
    EXPECT_EQ(outputs.sink(0).framesKept(), (long)c.arrivals.size()) << c.what;
    std::vector<long> sizes;
    std::vector<int> numbers;
    // One line per file written. Reading them in this order must give 0, 1, 2, and so on, with no
    // frame lost or doubled.
    for (const std::string &line : outputs.contents()) {
      const auto [name, frames] = nameAndFrames(line);
      sizes.push_back(frames);
      for (int number : numbersIn(name, 1)) numbers.push_back(number);
    }
    EXPECT_EQ(sizes, c.pieces) << c.what;
    std::vector<int> all(c.arrivals.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = (int)i;
    EXPECT_EQ(numbers, all) << c.what;
    removeTree(dir);
  }
}

// Two sensors handing frames over from two threads as fast as they can,
// across many cuts: each sensor's frames, piece after piece, are all of
// them once, in order, and both are cut together.
TEST(RecordingOutputs, SensorsOnTwoThreadsLoseAndDoubleNoFrameAtTheSeams) {
  const std::string dir = makeTempDir();
  const int64_t period = 100000;
  const int frames = 300;  // each, 2 ms apart: six periods
  RecordingOutputs outputs(textSettings(dir, {"a", "b"}), period);
  ASSERT_TRUE(outputs.open());
  const int64_t first = steadyNowUs();
  // Sensor 1's arrivals are 1000 µs after sensor 0's of the same number, so b's last frame, at
  // 599000 µs, still falls in the sixth period.
  auto hand = [&](int sensor, int from, int to) {
    auto frame = std::make_unique<RecordFrame>();
    for (int i = from; i < to; i++) {
      stamp(*frame, sensor + 1, i);
      std::string reason;
      ASSERT_TRUE(outputs.sink((size_t)sensor).put(*frame, first + i * 2000LL + sensor * 1000, reason)) << reason;
    }
  };
  hand(0, 0, 1);  // frame 0 of a first: the periods count from it
  // a continues from frame 1 while b starts at 0, the two racing on the shared outputs.
  std::thread a([&] { hand(0, 1, frames); }), b([&] { hand(1, 0, frames); });
  a.join();
  b.join();
  ASSERT_TRUE(outputs.finish());
  // However the threads ran, the latest arrival handed over passed each of
  // the five period ends once: six pieces, each with a file of each sensor
  // (removed when it got no frame: the other sensor ran ahead).
  EXPECT_EQ(outputs.pieces(), 6);
  ASSERT_EQ(outputs.contents().size(), 12u);
  std::vector<int> numbers[2];
  for (const std::string &line : outputs.contents()) {
    const auto [name, kept] = nameAndFrames(line);
    // The file name tells the sensor: run-a_ for sensor 0, otherwise sensor 1.
    const int sensor = name.find("/run-a_") != std::string::npos ? 0 : 1;
    // Files that got no frames were removed, so only those with frames are read back.
    if (kept > 0)
      for (int number : numbersIn(name, sensor + 1)) numbers[sensor].push_back(number);
  }
  std::vector<int> all(frames);
  for (int i = 0; i < frames; i++) all[i] = i;
  for (int sensor = 0; sensor < 2; sensor++) {
    EXPECT_EQ(numbers[sensor], all) << "sensor " << sensor;
    EXPECT_EQ(outputs.sink((size_t)sensor).framesKept(), frames);
  }
  removeTree(dir);
}

}  // namespace
