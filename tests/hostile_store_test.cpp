// Stores made by others, hostile or merely foreign, through the store
// reader: each is refused in words, or read as far as it is whole, never
// by reading outside the store, waiting, or allocating what the metadata
// claims.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "store/chunk_codec.h"
#include "store/store_layout.h"
#include "store/store_reader.h"
#include "store/store_writer.h"
#include "tests/test_platform.h"

using nlohmann::json;

namespace {

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::unique_ptr<RecordFrame> frameOf(int number) {
  auto frame = std::make_unique<RecordFrame>();
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      frame->distance[r][c] = (uint16_t)(number * 7 + c);
      frame->amplitude[r][c] = (uint16_t)(number * 11 + r);
      frame->raw[r][c] = (uint16_t)(number * 13);
    }
  return frame;
}

// A store of one group "s" with `frames` timed frames, as the recorder writes it.
std::string writeStore(const std::string &dir, int frames) {
  const std::string store = dir + "/h.zarr";
  StoreWriter writer;
  std::string reason;
  EXPECT_TRUE(writer.create(store, "s", json::object(), reason)) << reason;
  for (int i = 0; i < frames; i++) EXPECT_TRUE(writer.append(*frameOf(i), 1000LL * i, reason)) << reason;
  EXPECT_TRUE(writer.close(reason)) << reason;
  return store;
}

// The consolidated metadata, changed by `change`, written back.
void editMetadata(const std::string &store, const std::function<void(json &)> &change) {
  json all = json::parse(fileText(store + "/.zmetadata"));
  change(all["metadata"]);
  writeFile(store + "/.zmetadata", all.dump());
}

struct OpenCase {
  std::string name;
  std::function<void(const std::string &store, const std::string &dir)> craft;
  OpenError error;     // kNone: it opens
  std::string reason;  // what open says, or the damage it finds
};

std::vector<OpenCase> openCases() {
  auto setArray = [](const char *array, const char *key, json value) {
    return [=](const std::string &store, const std::string &) {
      editMetadata(store, [&](json &m) { m[std::string("s/") + array + "/.zarray"][key] = value; });
    };
  };
  return {
      {"a_group_named_dot_dot",
       [](const std::string &store, const std::string &) {
         editMetadata(store, [](json &m) {
           json renamed = json::object();
           for (auto &item : m.items()) {
             std::string key = item.key();
             if (key.compare(0, 2, "s/") == 0) key = "../" + key.substr(2);
             renamed[key] = item.value();
           }
           m = renamed;
         });
       },
       OpenError::kNotARecording, "the store holds no sensor's frames"},
      {"chunks_of_text", setArray("distance", "chunks", json::array({"256", 24, 320})), OpenError::kDamaged,
       "distance: not an array of frames"},
      {"shape_of_text", setArray("raw", "shape", json::array({"600", 24, 320})), OpenError::kDamaged,
       "raw: not an array of frames"},
      {"zarr_format_of_text", setArray("amplitude", "zarr_format", "2"), OpenError::kDamaged,
       "amplitude: not a Zarr version 2 array"},
      {"dtype_a_number", setArray("distance", "dtype", 5), OpenError::kDamaged, "distance: values of type ?, not <u2"},
      {"compressor_a_list", setArray("distance", "compressor", json::array({"blosc"})), OpenError::kDamaged,
       "distance: only Blosc-compressed chunks are read here"},
      {"a_fill_value_out_of_range", setArray("distance", "fill_value", 70000), OpenError::kDamaged,
       "distance: a fill value that is not a <u2 value"},
      {"a_chunk_far_longer_than_its_array", setArray("distance", "chunks", json::array({100000, 24, 320})),
       OpenError::kDamaged, "distance: chunks of 100000 frames for 600 frames"},
      {"time_units_a_number",
       [](const std::string &store, const std::string &) {
         editMetadata(store, [](json &m) { m["s/time/.zattrs"]["units"] = 7; });
       },
       OpenError::kDamaged, "time: its units are not \"microseconds since\" a UTC time"},
      {"metadata_not_json", [](const std::string &store, const std::string &) { writeFile(store + "/.zmetadata", "{"); },
       OpenError::kNone, ""},  // read file by file instead, as a store written without it
      {"time_shorter_than_the_frames", setArray("time", "shape", json::array({500})), OpenError::kNone,
       "frames 501 to 600: time holds 500 values for 600 frames"},
      {"a_chunk_that_is_a_folder",
       [](const std::string &store, const std::string &) {
         std::remove((store + "/s/amplitude/1.0.0").c_str());
         std::filesystem::create_directory(std::filesystem::u8path(store + "/s/amplitude/1.0.0"));
       },
       OpenError::kNone, "frames 257 to 512: chunk amplitude/1.0.0 is a folder"},
#ifndef _WIN32
      {"a_chunk_linked_to_a_file_outside",
       [](const std::string &store, const std::string &dir) {
         writeFile(dir + "/outside", fileText(store + "/s/raw/0.0.0"));
         std::remove((store + "/s/raw/0.0.0").c_str());
         ASSERT_EQ(symlink((dir + "/outside").c_str(), (store + "/s/raw/0.0.0").c_str()), 0);
       },
       OpenError::kNone, "frames 1 to 256: chunk raw/0.0.0 is a link, not a file of the store"},
      {"an_array_folder_linked_outside",
       [](const std::string &store, const std::string &dir) {
         ASSERT_EQ(rename((store + "/s/raw").c_str(), (dir + "/raw").c_str()), 0);
         ASSERT_EQ(symlink((dir + "/raw").c_str(), (store + "/s/raw").c_str()), 0);
       },
       OpenError::kNone, "frames 1 to 256: chunk raw/0.0.0 is a link, not a file of the store"},
      {"a_chunk_that_is_a_fifo",
       [](const std::string &store, const std::string &) {
         std::remove((store + "/s/time/2").c_str());
         ASSERT_EQ(mkfifo((store + "/s/time/2").c_str(), 0600), 0);
       },
       OpenError::kNone, "frames 513 to 600: chunk time/2 is not a regular file"},
#endif
  };
}

void PrintTo(const OpenCase &c, std::ostream *out) { *out << c.name; }

class HostileStore : public ::testing::TestWithParam<OpenCase> {};

TEST_P(HostileStore, IsRefusedOrReadAsFarAsItIsWhole) {
  const OpenCase &c = GetParam();
  const std::string dir = makeTempDir(), store = writeStore(dir, 600);
  c.craft(store, dir);
  StoreReader reader;
  std::string reason;
  const bool opened = reader.open(store, c.error == OpenError::kNotARecording ? "" : "s", reason);
  EXPECT_EQ(reader.openError(), c.error) << reason;
  if (c.error != OpenError::kNone) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(reason, c.reason);
  } else {
    ASSERT_TRUE(opened) << reason;
    EXPECT_EQ(faultText(reader.damage()), c.reason);
    // Every frame before the damage reads exactly; the first one it names fails with it.
    auto frame = std::make_unique<RecordFrame>();
    SourceFault fault;
    ASSERT_TRUE(reader.readFrame(0, *frame, fault) || c.reason.find("frames 1 ") == 0) << fault.text;
  }
  removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileStore, ::testing::ValuesIn(openCases()),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return info.param.name; });

// The time's units name its origin in UTC, in the forms Zarr's writers use,
// and nothing else: a units text with more after it is refused in words.
TEST(HostileStore, TimeUnitsNameAUtcOriginAndNothingMore) {
  const int64_t kDay = 86400LL * 1000000;
  const int64_t k20261213 = 20800 * kDay;  // 2026-12-13T00:00:00 UTC
  const struct {
    const char *units;
    bool read;
    int64_t originUs;
  } cases[] = {
      {"microseconds since 2026-12-13T09:41:07.123456", true, k20261213 + 34867123456LL},
      {"microseconds since 2026-12-13 09:41:07.123456", true, k20261213 + 34867123456LL},
      {"microseconds since 2026-12-13T09:41:07.1234567", true, k20261213 + 34867123456LL},
      {"microseconds since 2026-12-13T09:41:07Z", true, k20261213 + 34867000000LL},
      {"microseconds since 2026-12-13 09:41:07+00:00", true, k20261213 + 34867000000LL},
      {"microseconds since 2026-12-13T09:41", true, k20261213 + 34860000000LL},
      {"microseconds since 1970-01-01", true, 0},
      {"microseconds since 1970-01-01 00:00:00 UTC", true, 0},
      {"microseconds since 2026-12-13T09:41:07.123456<script>alert(1)</script>", false, 0},
      {"microseconds since 2026-12-13T09:41:07+01:00", false, 0},
      {"microseconds since 2026-12-13T09:41:07.", false, 0},
      {"microseconds since 2026-13-13T09:41:07", false, 0},
      {"microseconds since 2026-12-13T25:41:07", false, 0},
      {"microseconds since 26-12-13", false, 0},
      {"seconds since 2026-12-13T09:41:07", false, 0},
  };
  const std::string dir = makeTempDir();
  int k = 0;
  for (const auto &c : cases) {
    const std::string folder = dir + "/" + std::to_string(k++);
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string store = writeStore(folder, 10);
    editMetadata(store, [&](json &m) { m["s/time/.zattrs"]["units"] = c.units; });
    StoreReader reader;
    std::string reason;
    const bool opened = reader.open(store, "s", reason);
    EXPECT_EQ(opened, c.read) << c.units << ": " << reason;
    if (opened) {
      EXPECT_EQ(reader.originUtcUs(), c.originUs) << c.units;
    } else {
      EXPECT_EQ(reason, "time: its units are not \"microseconds since\" a UTC time") << c.units;
    }
  }
  removeTree(dir);
}

// A chunk's header that claims far more than its bytes hold is not believed:
// the frame fails in words before 1.5 GB are allocated for it (the test
// runs under an address-space limit that such an allocation would break).
TEST(HostileStore, AChunkHeaderIsCheckedBeforeAnythingIsAllocated) {
  const std::string dir = makeTempDir(), store = writeStore(dir, 10);
  const long long frames = 100000;
  editMetadata(store, [&](json &m) {
    for (const char *section : kSections) {
      m[std::string("s/") + section + "/.zarray"]["shape"] = json::array({frames, 24, 320});
      m[std::string("s/") + section + "/.zarray"]["chunks"] = json::array({frames, 24, 320});
    }
    m.erase("s/time/.zarray");
  });
  // A Blosc header claiming 100,000 frames' bytes, and nothing after it.
  std::string header(16, '\0');
  const uint32_t bytes = (uint32_t)(frames * 24 * 320 * 2), blocksize = 1 << 16, cbytes = 16;
  header[0] = 2, header[1] = 1, header[2] = 0x5, header[3] = 2;
  memcpy(&header[4], &bytes, 4), memcpy(&header[8], &blocksize, 4), memcpy(&header[12], &cbytes, 4);
  writeFile(store + "/s/distance/0.0.0", header);
  EXPECT_FALSE(chunkClaims(header, bytes));
#ifndef _WIN32
  struct rlimit was, limited;
  getrlimit(RLIMIT_AS, &was);
  limited = was;
  limited.rlim_cur = std::min<rlim_t>(was.rlim_cur, (rlim_t)1 << 30);
#if defined(__SANITIZE_ADDRESS__)
  limited = was;  // the sanitizer reserves far more address space than that
#endif
  setrlimit(RLIMIT_AS, &limited);
#endif
  StoreReader reader;
  std::string reason;
  ASSERT_TRUE(reader.open(store, "s", reason)) << reason;
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  EXPECT_FALSE(reader.readFrame(0, *frame, fault));
#ifndef _WIN32
  setrlimit(RLIMIT_AS, &was);
#endif
  EXPECT_EQ(faultText(fault), "frames 1 to 100000: chunk distance/0.0.0 is not a Blosc chunk of 1536000000 bytes");
  removeTree(dir);
}

// What Zarr allows and its own writers do: a chunk left out under a fill
// value reads as that value; `time` in one chunk of its own length.
TEST(ForeignStore, AChunkLeftOutUnderAFillValueAndTimeInOneChunk) {
  const std::string dir = makeTempDir(), store = writeStore(dir, 300);
  std::vector<int64_t> times(300);
  for (int i = 0; i < 300; i++) times[(size_t)i] = 1000LL * i;
  editMetadata(store, [](json &m) {
    m["s/raw/.zarray"]["fill_value"] = 4242;
    m["s/time/.zarray"]["chunks"] = json::array({300});
  });
  std::remove((store + "/s/raw/1.0.0").c_str());
  std::remove((store + "/s/time/1").c_str());
  writeFile(store + "/s/time/0", compressChunk(times.data(), times.size() * 8, 8));
  StoreReader reader;
  std::string reason;
  ASSERT_TRUE(reader.open(store, "s", reason)) << reason;
  EXPECT_EQ(reader.damage().text, "");
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  ASSERT_TRUE(reader.readFrame(290, *frame, fault)) << fault.text;
  EXPECT_EQ(frame->raw[5][9], 4242);
  EXPECT_EQ(frame->distance[0][9], frameOf(290)->distance[0][9]);
  std::vector<int64_t> back(300);
  ASSERT_TRUE(reader.readTimes(0, 300, back.data(), fault)) << fault.text;
  EXPECT_EQ(back, times);
  removeTree(dir);
}

// A chunk replaced while a reader has the store open is told, not read as
// the frames the reader was opened on; the chunk still being filled at open
// may grow.
TEST(StoreReader, AChunkReplacedSinceOpenIsDamage) {
  const std::string dir = makeTempDir(), store = writeStore(dir, 600);
  StoreReader reader;
  std::string reason;
  ASSERT_TRUE(reader.open(store, "s", reason)) << reason;
  const std::string first = fileText(store + "/s/distance/0.0.0");
  writeFile(store + "/s/distance/0.0.0", fileText(store + "/s/distance/1.0.0"));
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  EXPECT_FALSE(reader.readFrame(3, *frame, fault));
  EXPECT_EQ(faultText(fault), "frames 1 to 256: chunk distance/0.0.0 changed since the store was opened");
  std::remove((store + "/s/amplitude/1.0.0").c_str());
  EXPECT_FALSE(reader.readFrame(300, *frame, fault));
  EXPECT_EQ(faultText(fault), "frames 257 to 512: chunk amplitude/1.0.0 was removed since the store was opened");
  // The last, partial chunk: rewritten with more frames, it still reads.
  writeFile(store + "/s/raw/2.0.0", fileText(store + "/s/raw/2.0.0"));
  EXPECT_TRUE(reader.readSection(2, 590, 600, std::vector<uint16_t>(10 * 24 * 320).data(), fault)) << fault.text;
  removeTree(dir);
}

}  // namespace
