#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include <nlohmann/json.hpp>

#include "store/chunk_codec.h"
#include "store/store_layout.h"
#include "store/store_reader.h"
#include "store/store_writer.h"
#include "record/record_writer.h"
#include "record/text_source.h"
#include "recording/followed_recording.h"
#include "recording/open_recording.h"
#include "report/pixel_stats.h"
#include "report/source_stats.h"
#include "tests/record_text.h"
#include "tests/test_platform.h"

namespace {

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A frame whose every value tells its frame, section and place.
std::unique_ptr<RecordFrame> tellingFrame(int number) {
  auto frame = std::make_unique<RecordFrame>();
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      frame->distance[r][c] = (uint16_t)(number * 7 + r * 320 + c);
      frame->amplitude[r][c] = (uint16_t)(number * 11 + c);
      frame->raw[r][c] = (uint16_t)(number * 13 + r);
    }
  return frame;
}

TEST(ChunkCodec, ValuesComeBackExactAndAForeignChunkIsRefused) {
  std::vector<uint16_t> values(5000);
  for (size_t i = 0; i < values.size(); i++) values[i] = (uint16_t)(i * 37);
  const std::string chunk = compressChunk(values.data(), values.size() * 2, 2);
  std::vector<uint16_t> back(values.size());
  ASSERT_TRUE(decompressChunk(chunk, back.data(), back.size() * 2));
  EXPECT_EQ(back, values);
  EXPECT_FALSE(decompressChunk(chunk, back.data(), back.size() * 2 - 2));  // not the size asked
  EXPECT_FALSE(decompressChunk("not a chunk at all, but long enough", back.data(), back.size() * 2));
}

TEST(StoreWriter, FramesAcrossChunksComeBackExactWithTheirTimes) {
  const std::string dir = makeTempDir(), store = dir + "/run.zarr";
  StoreWriter writer;
  std::string reason;
  ASSERT_TRUE(writer.create(store, kDefaultGroup, {{"program", "test"}}, reason)) << reason;
  const int frames = kChunkFrames + 44;
  for (int i = 0; i < frames; i++) ASSERT_TRUE(writer.append(*tellingFrame(i), 1000000 + i * 5000LL, reason));
  writer.updateAttributes({{"frames_received", frames}});
  ASSERT_TRUE(writer.close(reason)) << reason;
  EXPECT_EQ(writer.framesOnDisk(), frames);

  const nlohmann::json metadata = nlohmann::json::parse(fileText(store + "/.zmetadata"))["metadata"];
  EXPECT_EQ(metadata["sensor/raw/.zarray"]["shape"], nlohmann::json({frames, 24, 320}));
  EXPECT_EQ(metadata["sensor/.zattrs"]["frames_received"], frames);
  std::vector<uint16_t> raw((size_t)kChunkFrames * 24 * 320);
  ASSERT_TRUE(decompressChunk(fileText(store + "/sensor/raw/1.0.0"), raw.data(), raw.size() * 2));
  const auto last = tellingFrame(frames - 1);
  EXPECT_EQ(raw[(size_t)43 * 24 * 320 + 5 * 320], last->raw[5][0]);
  EXPECT_EQ(raw[(size_t)44 * 24 * 320], 0);  // past the last frame
  std::vector<int64_t> times(kChunkFrames);
  ASSERT_TRUE(decompressChunk(fileText(store + "/sensor/time/1"), times.data(), times.size() * 8));
  EXPECT_EQ(times[43], (frames - 1) * 5000LL);
  removeTree(dir);
}

TEST(StoreWriter, ATakenNameIsRefusedAndAStoreWithoutFramesLeavesNothing) {
  const std::string dir = makeTempDir();
  StoreWriter first;
  std::string reason;
  ASSERT_TRUE(first.create(dir + "/a.zarr", kDefaultGroup, {}, reason));
  StoreWriter second;
  EXPECT_FALSE(second.create(dir + "/a.zarr", kDefaultGroup, {}, reason));
  EXPECT_EQ(reason, "File exists");
  ASSERT_TRUE(first.close(reason));
  std::ifstream gone(dir + "/a.zarr/.zgroup");
  EXPECT_FALSE(gone.good());
  removeTree(dir);
}

// Two sensors appended from two threads at once: each group holds its own
// frames, in order, timed from the store's first frame whichever group took it.
TEST(StoreWriter, GroupsAppendedFromTwoThreadsKeepTheirFramesOnOneClock) {
  const std::string dir = makeTempDir(), store = dir + "/two.zarr";
  StoreWriter writer;
  std::string reason;
  const std::vector<std::string> groups = {"left", "right"};
  const std::vector<nlohmann::json> attributes = {{{"side", "left"}}, {{"side", "right"}}};
  ASSERT_TRUE(writer.create(store, groups, attributes, reason)) << reason;
  const int frames[2] = {kChunkFrames + 10, 30};
  const long long firstUs[2] = {5000000, 5000300};  // right starts 300 us after left
  std::thread sides[2];
  bool appended[2] = {true, true};
  for (int g = 0; g < 2; g++)
    sides[g] = std::thread([&, g] {
      std::string why;
      for (int i = 0; i < frames[g]; i++)
        appended[g] = appended[g] && writer.append(g, *tellingFrame(i * 2 + g), firstUs[g] + i * 1000LL, why);
    });
  for (auto &side : sides) side.join();
  ASSERT_TRUE(appended[0] && appended[1]);
  ASSERT_TRUE(writer.close(reason)) << reason;

  const nlohmann::json metadata = nlohmann::json::parse(fileText(store + "/.zmetadata"))["metadata"];
  EXPECT_EQ(metadata["left/distance/.zarray"]["shape"][0], frames[0]);
  EXPECT_EQ(metadata["right/distance/.zarray"]["shape"][0], frames[1]);
  EXPECT_EQ(metadata["right/.zattrs"]["side"], "right");
  EXPECT_EQ(metadata["left/time/.zattrs"]["units"], metadata["right/time/.zattrs"]["units"]);
  std::vector<int64_t> left(kChunkFrames), right(kChunkFrames);
  ASSERT_TRUE(decompressChunk(fileText(store + "/left/time/0"), left.data(), left.size() * 8));
  ASSERT_TRUE(decompressChunk(fileText(store + "/right/time/0"), right.data(), right.size() * 8));
  // Whichever thread came first set the origin; the difference is the clock's.
  EXPECT_EQ(right[0] - left[0], 300);
  EXPECT_EQ(right[29] - right[0], 29000);
  std::vector<uint16_t> distance((size_t)kChunkFrames * 24 * 320);
  ASSERT_TRUE(decompressChunk(fileText(store + "/right/distance/0.0.0"), distance.data(), distance.size() * 2));
  EXPECT_EQ(distance[(size_t)29 * 24 * 320 + 320 + 2], tellingFrame(29 * 2 + 1)->distance[1][2]);
  removeTree(dir);
}

// Frames that stop coming still reach the disk: the writer's own clock
// writes every group's chunk filling, a sensor that went quiet and one that
// failed alike, without a further append, flush or close.
TEST(StoreWriter, AGroupWhoseFramesStopIsWrittenByTheClockAlone) {
  const std::string dir = makeTempDir(), store = dir + "/quiet.zarr";
  StoreWriter writer;
  std::string reason;
  const std::vector<std::string> groups = {"steady", "quiet"};
  ASSERT_TRUE(writer.create(store, groups, {nlohmann::json::object(), nlohmann::json::object()}, reason));
  for (int i = 0; i < 10; i++) ASSERT_TRUE(writer.append(0, *tellingFrame(i), 1000 + i * 1000LL, reason));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(writer.append(1, *tellingFrame(50 + i), 1500 + i * 1000LL, reason));
  auto lengthOnDisk = [&](const std::string &group) -> long {
    const std::string text = fileText(store + "/.zmetadata");
    if (text.empty()) return -1;
    return nlohmann::json::parse(text)["metadata"][group + "/raw/.zarray"]["shape"][0].get<long>();
  };
  // Well beyond the writer's second; the test does not time it, only waits for it.
  for (int waited = 0; waited < 100 && (writer.framesOnDisk(0) < 10 || writer.framesOnDisk(1) < 3); waited++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(writer.framesOnDisk(0), 10);
  EXPECT_EQ(writer.framesOnDisk(1), 3);
  EXPECT_EQ(lengthOnDisk("steady"), 10);
  EXPECT_EQ(lengthOnDisk("quiet"), 3);
  std::vector<uint16_t> raw((size_t)kChunkFrames * 24 * 320);
  ASSERT_TRUE(decompressChunk(fileText(store + "/quiet/raw/0.0.0"), raw.data(), raw.size() * 2));
  EXPECT_EQ(raw[(size_t)2 * 24 * 320 + 3 * 320], tellingFrame(52)->raw[3][0]);
  ASSERT_TRUE(writer.close(reason)) << reason;
  removeTree(dir);
}

#ifndef _WIN32
// A write that fails (here a file-size limit) is told once, by whichever
// call comes first; appends refuse every frame after it, and the store on
// disk stays as it was before the failed write.
TEST(StoreWriter, AFailedWriteIsToldOnceAndLeavesTheStoreAsItWas) {
  struct Limit {
    rlimit before;
    Limit(rlim_t bytes) {
      getrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limited = before;
      limited.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, SIG_DFL);
    }
  };
  for (const bool toldByAppend : {true, false}) {
    const std::string dir = makeTempDir(), store = dir + "/full.zarr";
    StoreWriter writer;
    std::string reason;
    ASSERT_TRUE(writer.create(store, kDefaultGroup, {}, reason)) << reason;
    ASSERT_TRUE(writer.append(*tellingFrame(0), 0, reason));
    ASSERT_TRUE(writer.flush(reason)) << reason;
    const std::string before = fileText(store + "/.zmetadata");
    {
      Limit limit(200);  // no chunk fits
      ASSERT_TRUE(writer.append(*tellingFrame(1), 1000, reason));
      std::string first, second;
      if (toldByAppend) {
        bool refused = false;
        for (int i = 0; i < 200 && !refused; i++) {
          refused = !writer.append(*tellingFrame(2), 2000, first);
          if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(refused);
        EXPECT_FALSE(writer.append(*tellingFrame(3), 3000, second));
        EXPECT_EQ(second, first);
        EXPECT_TRUE(writer.close(second)) << "told already, by the append";
      } else {
        EXPECT_FALSE(writer.flush(first));
        EXPECT_TRUE(writer.close(second)) << "told already, by the flush";
      }
      EXPECT_NE(first.find("File too large"), std::string::npos) << first;
      EXPECT_EQ(writer.failureError(), EFBIG);
    }
    EXPECT_EQ(fileText(store + "/.zmetadata"), before);
    EXPECT_EQ(writer.framesOnDisk(), 1);
    removeTree(dir);
  }
}
#endif

// What the writer wrote, read back by the reader: frames across a chunk
// boundary, their times, several groups, and a chunk lost or spoilt on disk.
TEST(StoreReader, ReadsWhatTheWriterWroteAndNamesTheFramesOfABadChunk) {
  const std::string dir = makeTempDir(), store = dir + "/r.zarr";
  {
    StoreWriter writer;
    std::string reason;
    const std::vector<std::string> groups = {"a", "b"};
    ASSERT_TRUE(writer.create(store, groups, {nlohmann::json::object(), nlohmann::json::object()}, reason));
    for (int i = 0; i < kChunkFrames + 20; i++) ASSERT_TRUE(writer.append(0, *tellingFrame(i), 7000 + i * 100LL, reason));
    ASSERT_TRUE(writer.append(1, *tellingFrame(99), 9000, reason));
    ASSERT_TRUE(writer.close(reason)) << reason;
  }
  std::vector<std::string> groups;
  std::string reason;
  ASSERT_EQ(storeGroups(store, groups, reason), OpenError::kNone) << reason;
  EXPECT_EQ(groups, (std::vector<std::string>{"a", "b"}));
  StoreReader several;
  EXPECT_FALSE(several.open(store, "", reason));
  EXPECT_EQ(reason, "the store holds several sensors (a, b): name one");
  EXPECT_FALSE(several.open(store, "c", reason));

  StoreReader reader;
  ASSERT_TRUE(reader.open(store, "a", reason)) << reason;
  ASSERT_EQ(reader.frameCount(), kChunkFrames + 20);
  EXPECT_TRUE(reader.damage().text.empty());
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  for (long i : {0L, (long)kChunkFrames - 1, (long)kChunkFrames + 19}) {
    ASSERT_TRUE(reader.readFrame(i, *frame, fault)) << fault.text;
    EXPECT_EQ(std::memcmp(frame.get(), tellingFrame((int)i).get(), sizeof(RecordFrame)), 0) << i;
  }
  std::vector<uint16_t> amplitude((size_t)4 * 24 * 320);
  ASSERT_TRUE(reader.readSection(1, kChunkFrames - 2, kChunkFrames + 2, amplitude.data(), fault));  // across chunks
  EXPECT_EQ(amplitude[(size_t)3 * 24 * 320 + 7], tellingFrame(kChunkFrames + 1)->amplitude[0][7]);
  std::vector<int64_t> times(3);
  ASSERT_TRUE(reader.timed() && reader.readTimes(kChunkFrames, kChunkFrames + 3, times.data(), fault));
  EXPECT_EQ(times, (std::vector<int64_t>{kChunkFrames * 100LL, kChunkFrames * 100LL + 100, kChunkFrames * 100LL + 200}));
  StoreReader other;
  ASSERT_TRUE(other.open(store, "b", reason));
  ASSERT_TRUE(other.readTimes(0, 1, times.data(), fault));
  EXPECT_EQ(times[0], 2000);  // on the store's clock, from a's first frame

  // The second chunk of raw spoilt, then gone: its frames fail with words, the first chunk's still read.
  {
    std::ofstream spoil(store + "/a/raw/1.0.0", std::ios::binary | std::ios::trunc);
    spoil << "not a chunk at all, though long enough to look like one";
  }
  StoreReader spoilt;
  ASSERT_TRUE(spoilt.open(store, "a", reason));
  EXPECT_FALSE(spoilt.readFrame(kChunkFrames, *frame, fault));
  EXPECT_EQ(faultText(fault), "frames 257 to 276: chunk raw/1.0.0 is not a Blosc chunk of 3932160 bytes");
  EXPECT_TRUE(spoilt.readFrame(3, *frame, fault));
  std::remove((store + "/a/raw/1.0.0").c_str());
  StoreReader missing;
  ASSERT_TRUE(missing.open(store, "a", reason));
  EXPECT_EQ(faultText(missing.damage()), "frames 257 to 276: chunk raw/1.0.0 is missing");
  removeTree(dir);
}

// A store's group named by its folder is the store and that sensor, to
// every door of the recording layer; a store's root, even one whose
// consolidated metadata is not written yet, stays the store.
TEST(RecordingPlace, AGroupsFolderNamesTheStoreAndItsSensor) {
  const std::string dir = makeTempDir(), store = dir + "/r.zarr", unnamed = dir + "/unconsolidated";
  {
    StoreWriter writer;
    std::string reason;
    const std::vector<std::string> groups = {"a", "b"};
    ASSERT_TRUE(writer.create(store, groups, {nlohmann::json::object(), nlohmann::json::object()}, reason));
    for (int i = 0; i < 3; i++) ASSERT_TRUE(writer.append(0, *tellingFrame(i), 1000 + i * 100LL, reason));
    for (int i = 0; i < 5; i++) ASSERT_TRUE(writer.append(1, *tellingFrame(50 + i), 1050 + i * 100LL, reason));
    ASSERT_TRUE(writer.close(reason)) << reason;
  }
  std::filesystem::copy(store, unnamed, std::filesystem::copy_options::recursive);
  std::remove((unnamed + "/.zmetadata").c_str());
  const struct {
    std::string path, sensor;
    OpenError error;
    std::string placed, placedSensor;
    long frames;  // of the recording opened, followed and listed as one sensor
  } cases[] = {
      {store + "/a", "", OpenError::kNone, store, "a", 3},
      {store + "/b/", "", OpenError::kNone, store, "b", 5},
      {store + "/b", "b", OpenError::kNone, store, "b", 5},
      {store + "/b", "a", OpenError::kNoSuchSensor, "", "", 0},
      {unnamed + "/b", "", OpenError::kNone, unnamed, "b", 5},
      {store, "a", OpenError::kNone, store, "a", 3},
      {unnamed, "b", OpenError::kNone, unnamed, "b", 5},
      {store + "/a/distance", "", OpenError::kNone, store + "/a/distance", "", -1},  // an array's folder is no group
      {store + "/a/.", "", OpenError::kNone, store, "a", 3},
      {store + "/b/./", "", OpenError::kNone, store, "b", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path + " --sensor '" + c.sensor + "'");
    RecordingPlace place;
    std::string reason;
    ASSERT_EQ(placeRecording(c.path, c.sensor, place, reason), c.error) << reason;
    const OpenedRecording opened = openRecording(c.path, c.sensor);
    const FollowedOpening followed = followRecording(c.path, c.sensor);
    if (c.error != OpenError::kNone) {
      EXPECT_EQ(reason, "the folder is the group of sensor b: name b or none");
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(followed.error, c.error);
      continue;
    }
    EXPECT_EQ(place.path, c.placed);
    EXPECT_EQ(place.sensor, c.placedSensor);
    if (c.frames < 0) {
      EXPECT_FALSE(opened.source);
      continue;
    }
    ASSERT_TRUE(opened.source) << opened.reason;
    EXPECT_EQ(opened.source->sensor(), c.placedSensor);
    EXPECT_EQ(opened.source->frameCount(), c.frames);
    ASSERT_TRUE(followed.recording) << followed.reason;
    EXPECT_EQ(followed.recording->look().frames, c.frames);
    if (c.sensor.empty()) {
      std::vector<std::string> sensors;
      ASSERT_EQ(recordingSensors(c.path, sensors, reason), OpenError::kNone) << reason;
      EXPECT_EQ(sensors, std::vector<std::string>{c.placedSensor});
    }
  }
  // A sensor's folder the store lacks is that sensor asked of the store, which names the ones it holds.
  const OpenedRecording missing = openRecording(store + "/zz", "");
  EXPECT_EQ(missing.error, OpenError::kNoSuchSensor);
  EXPECT_EQ(missing.reason, "no sensor 'zz' in the store (it holds a, b)");
  removeTree(dir);
}

// The same frames as a record file and as a store read the same through the
// frame source, whichever holds them; damage in each is told for its frames.
// Frames read in order from a record file: from the first frame without an
// index (the reader alone finds the end and the damage), from another by
// the index; either way the frames and the damage the index would tell.
TEST(FrameSource, TextInOrderFromAnyFrameStopsAtTheDamage) {
  const std::string dir = makeTempDir();
  std::string whole, cutInFrame12, brokenTail;
  for (int f = 0; f < 20; f++) whole += block(f);
  cutInFrame12 = whole;
  cutInFrame12.erase(cutInFrame12.find(block(11)) + 30, 10);  // the first value line of frame 12, short of values
  brokenTail = whole + "Distance:\r\n1 2 3\r\n";
  const struct {
    const char *name;
    const std::string &text;
    long start, end;
    long lastTaken;  // the frame after the last handed over
    long faultLine;  // 0: none
  } cases[] = {
      {"whole.txt", whole, 0, FrameSource::kToTheEnd, 20, 0},
      {"whole.txt", whole, 7, 9, 9, 0},
      {"cut.txt", cutInFrame12, 0, FrameSource::kToTheEnd, 11, 827},
      {"cut.txt", cutInFrame12, 3, FrameSource::kToTheEnd, 11, 827},
      {"cut.txt", cutInFrame12, 0, 10, 10, 0},
      {"tail.txt", brokenTail, 0, FrameSource::kToTheEnd, 20, 1502},
      {"tail.txt", brokenTail, 18, FrameSource::kToTheEnd, 20, 1502},
  };
  for (const auto &c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.text;
    for (const bool indexedFirst : {false, true}) {
      TextFrameSource source;
      std::string reason;
      ASSERT_TRUE(source.open(path, reason)) << reason;
      if (indexedFirst) source.frameCount();
      long next = c.start;
      bool inOrder = true;
      SourceFault fault;
      const bool whole = source.readFramesInOrder(c.start, c.end, [&](const RecordFrame &frame) {
        inOrder = inOrder && frame.raw[3][5] == expected((int)next, 2, 3, 5) && frame.distance[0][0] == expected((int)next, 0, 0, 0);
        next++;
        return true;
      }, fault);
      const std::string where = std::string(c.name) + " from " + std::to_string(c.start) + (indexedFirst ? ", indexed" : "");
      EXPECT_TRUE(inOrder) << where;
      EXPECT_EQ(next, c.lastTaken) << where;
      EXPECT_EQ(whole, c.faultLine == 0) << where;
      EXPECT_EQ(fault.line, c.faultLine) << where << ": " << fault.text;
    }
  }
  removeTree(dir);
}

TEST(FrameSource, TextAndStoreGiveTheSameFrames) {
  const std::string dir = makeTempDir(), text = dir + "/same.txt", store = dir + "/same.zarr";
  const int frames = 40;
  {
    RecordWriter writer;
    ASSERT_TRUE(openRecordWriter(writer, text));
    StoreWriter stored;
    std::string reason;
    ASSERT_TRUE(stored.create(store, kDefaultGroup, {}, reason));
    WriteFailure failure;
    for (int i = 0; i < frames; i++) {
      ASSERT_TRUE(appendRecordFrame(writer, *tellingFrame(i), failure));
      ASSERT_TRUE(stored.append(*tellingFrame(i), i * 1000LL, reason));
    }
    closeRecordWriter(writer);
    ASSERT_TRUE(stored.close(reason));
  }
  TextFrameSource fromText;
  StoreReader fromStore;
  std::string reason;
  ASSERT_TRUE(fromText.open(text, reason)) << reason;
  ASSERT_TRUE(fromStore.open(store, "", reason)) << reason;
  const FrameSource *sources[] = {&fromText, &fromStore};
  std::vector<uint16_t> sections[2];
  for (int s = 0; s < 2; s++) {
    const FrameSource &source = *sources[s];
    EXPECT_EQ(source.frameCount(), frames);
    EXPECT_TRUE(source.damage().text.empty());
    auto frame = std::make_unique<RecordFrame>();
    SourceFault fault;
    ASSERT_TRUE(source.readFrame(17, *frame, fault)) << fault.text;
    EXPECT_EQ(std::memcmp(frame.get(), tellingFrame(17).get(), sizeof(RecordFrame)), 0);
    sections[s].resize((size_t)(frames - 5) * 24 * 320);
    ASSERT_TRUE(source.readSection(2, 5, frames, sections[s].data(), fault)) << fault.text;
  }
  EXPECT_EQ(sections[0], sections[1]);
  EXPECT_FALSE(fromText.timed());
  EXPECT_TRUE(fromStore.timed());
  removeTree(dir);
}

// The figures' sums over a store, read a chunk at a time, are the sums of
// its frames one by one: from a frame inside a chunk, across chunks, and up
// to a chunk that cannot be read, whose frames and the later ones are left out.
TEST(SourceStats, SumsOfRunsAreTheSumsOfTheFramesUpToABadChunk) {
  const std::string dir = makeTempDir(), store = dir + "/s.zarr";
  const int frames = 2 * kChunkFrames + 20;
  {
    StoreWriter writer;
    std::string reason;
    ASSERT_TRUE(writer.create(store, kDefaultGroup, {}, reason));
    for (int i = 0; i < frames; i++) ASSERT_TRUE(writer.append(*tellingFrame(i), i * 1000LL, reason));
    ASSERT_TRUE(writer.close(reason)) << reason;
  }
  auto oneByOne = [](long first, long end) {
    auto stats = std::make_unique<PixelStats>();
    for (long i = first; i < end; i++) addFrame(*stats, *tellingFrame((int)i));
    return stats;
  };
  struct Case {
    long first, end;
  } cases[] = {{100, frames}, {0, kChunkFrames}, {kChunkFrames - 1, kChunkFrames + 1}, {frames - 1, frames}};
  std::string reason;
  StoreReader reader;
  ASSERT_TRUE(reader.open(store, "", reason)) << reason;
  for (const Case &c : cases) {
    auto stats = std::make_unique<PixelStats>();
    SourceFault fault;
    EXPECT_TRUE(sumSourceFrames(reader, c.first, c.end, *stats, fault, nullptr));
    EXPECT_TRUE(fault.text.empty()) << fault.text;
    EXPECT_TRUE(sameStats(*stats, *oneByOne(c.first, c.end))) << c.first << " to " << c.end;
  }
  auto stopped = std::make_unique<PixelStats>();
  SourceFault fault;
  EXPECT_FALSE(sumSourceFrames(reader, 0, frames, *stopped, fault, [] { return true; }));

  {
    std::ofstream spoil(store + "/sensor/amplitude/1.0.0", std::ios::binary | std::ios::trunc);
    spoil << "not a chunk";
  }
  StoreReader spoilt;
  ASSERT_TRUE(spoilt.open(store, "", reason)) << reason;
  auto stats = std::make_unique<PixelStats>();
  EXPECT_TRUE(sumSourceFrames(spoilt, 100, frames, *stats, fault, nullptr));
  EXPECT_EQ(faultText(fault), "frames 257 to 512: chunk amplitude/1.0.0 is not a Blosc chunk of 3932160 bytes");
  EXPECT_TRUE(sameStats(*stats, *oneByOne(100, kChunkFrames)));
  removeTree(dir);
}

// A recording cut into parts, each part opened on its own where it begins
// (as another process reads it), gives the frames and the damage that one
// read in order from the first frame gives, from a record file (the parts
// found by the index) and a store (whole chunks); and the recording names
// the files a change to it would change.
TEST(RecordingParts, EachPartOpenedOnItsOwnReadsWhatOneReadInOrderReads) {
  const std::string dir = makeTempDir();
  std::string whole, valueDamaged;
  for (int f = 0; f < 23; f++) whole += block(f);
  valueDamaged = whole;
  valueDamaged.replace(valueDamaged.find(block(16)) + 20, 3, "x!x");  // a value of frame 16 that is no number
  std::ofstream(dir + "/whole.txt", std::ios::binary) << whole;
  std::ofstream(dir + "/damaged.txt", std::ios::binary) << valueDamaged;
  const int storeFrames = 2 * kChunkFrames + 30;
  {
    StoreWriter writer;
    std::string reason;
    ASSERT_TRUE(writer.create(dir + "/s.zarr", kDefaultGroup, {}, reason));
    for (int i = 0; i < storeFrames; i++) ASSERT_TRUE(writer.append(*tellingFrame(i), i * 1000LL, reason));
    ASSERT_TRUE(writer.close(reason)) << reason;
  }
  const struct {
    const char *name;
    long framesPerPart;
    size_t parts;
    size_t files;
  } cases[] = {
      {"whole.txt", 5, 5, 1},
      {"damaged.txt", 5, 5, 1},
      {"damaged.txt", 100, 1, 1},
      {"s.zarr", 300, 3, 1 + 4 * 3},  // the metadata, and 3 chunks of each section and of time
      {"s.zarr", 600, 2, 1 + 4 * 3},
  };
  for (const auto &c : cases) {
    const std::string path = dir + "/" + c.name, where = std::string(c.name) + " by " + std::to_string(c.framesPerPart);
    const OpenedRecording opened = openRecording(path, "");
    ASSERT_TRUE(opened.source) << opened.reason;
    const FrameSource &source = *opened.source;
    EXPECT_EQ(source.files().size(), c.files) << where;
    EXPECT_GE(source.framesAtMost(), source.frameCount()) << where;

    auto inOrder = std::make_unique<PixelStats>();
    SourceFault inOrderFault;
    sumFramesInOrder(source, 0, source.frameCount(), *inOrder, inOrderFault, nullptr);

    const std::vector<FrameSource::Part> parts = source.parts(c.framesPerPart);
    ASSERT_EQ(parts.size(), c.parts) << where;
    auto byParts = std::make_unique<PixelStats>();
    SourceFault partsFault;
    long next = 0;
    for (const FrameSource::Part &part : parts) {
      EXPECT_EQ(part.first, next) << where;
      next = part.first + part.count;
      const OpenedRecording alone = openRecordingPart(path, "", part);
      ASSERT_TRUE(alone.source) << alone.reason;
      if (!sumFramesInOrder(*alone.source, part.first, part.first + part.count, *byParts, partsFault, nullptr) ||
          !partsFault.text.empty())
        break;
    }
    if (partsFault.text.empty()) {
      EXPECT_EQ(next, source.frameCount()) << where;
    }
    EXPECT_TRUE(sameStats(*byParts, *inOrder)) << where;
    EXPECT_EQ(partsFault.line, inOrderFault.line) << where;
    EXPECT_EQ(partsFault.text, inOrderFault.text) << where;
    EXPECT_EQ(std::string(c.name) == "damaged.txt", !partsFault.text.empty()) << where;
  }
  removeTree(dir);
}

}  // namespace
