/*
 * Tests how a store describes itself. `commandLineText` turns arguments into one shell-style line
 * that is valid UTF-8. `storeAttributes` builds the root attributes from program, version,
 * arguments and a UTC second. `StoreWriter` writes those attributes both to the root `.zattrs` and
 * into the consolidated `.zmetadata`, and keeps them there across the rewrite at close. Further
 * tests check that `nameTaken` marks only an existing target, and that a clock given through
 * `useClock` fixes where time is counted from.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sensor_attributes.h"
#include "store/store_layout.h"
#include "store/store_writer.h"
#include "tests/test_platform.h"

using nlohmann::json;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which
// `json::parse` then rejects by throwing.
std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json rootOnDisk(const std::string &store) { return json::parse(fileText(store + "/.zattrs")); }
// The consolidated file keeps a copy of each metadata file under its relative name, so the root's
// copy is the entry keyed ".zattrs".
json rootConsolidated(const std::string &store) {
  return json::parse(fileText(store + "/.zmetadata"))["metadata"][".zattrs"];
}

// Plain words pass unquoted and are joined by spaces. A word with a space, quote, `$` or `*`, an
// empty word, a control byte, or bytes that are not valid UTF-8 goes in single quotes. Inside
// those quotes a quote becomes `'\''` and each bad byte becomes `\xNN`. Valid multi-byte UTF-8 is
// kept as is.
TEST(CommandLineText, EachArgumentComesBackAsTheShellWouldTakeIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"--out", "run.zarr", "--seconds", "60"}, "--out run.zarr --seconds 60"},
      {{"--sensor", "left=192.168.0.10:50660"}, "--sensor left=192.168.0.10:50660"},
      {{"--out", "my run.zarr"}, "--out 'my run.zarr'"},
      {{"--out", "it's.txt"}, "--out 'it'\\''s.txt'"},
      {{"--out", ""}, "--out ''"},
      {{"$HOME/*.zarr"}, "'$HOME/*.zarr'"},
      {{"Pr\xC3\xBC" "fung.zarr"}, "Pr\xC3\xBC" "fung.zarr"},               // UTF-8 stays as it is
      {{"2019-03-05 14\xEF\xBC\x9A" "07.txt"}, "'2019-03-05 14\xEF\xBC\x9A" "07.txt'"},
      {{"a\nb"}, "'a\\x0Ab'"},                                               // control characters escaped
      {{"tab\there"}, "'tab\\x09here'"},
      {{"\x7F"}, "'\\x7F'"},
      {{"bad\xFF"}, "'bad\\xFF'"},                                           // not UTF-8
      {{"\xC0\xAF"}, "'\\xC0\\xAF'"},                                        // overlong
      {{"\xED\xA0\x80"}, "'\\xED\\xA0\\x80'"},                               // a surrogate
      {{"cut\xE2\x82"}, "'cut\\xE2\\x82'"},                                  // cut short
      {{"\xF4\x90\x80\x80"}, "'\\xF4\\x90\\x80\\x80'"},                      // past U+10FFFF
      {{"\xF0\x9F\x93\xB7"}, "\xF0\x9F\x93\xB7"},                            // four bytes, valid
  };
  for (const Case &c : cases) {
    const std::string line = commandLineText(c.arguments);
    EXPECT_EQ(line, c.line);
    // `dump()` throws on text that is not valid UTF-8, so this shows that every escaped line can
    // be stored in the metadata.
    EXPECT_NO_THROW(json(line).dump()) << line;  // the text a store's metadata can hold
  }
}

// The history line is the UTC time in ISO form with a trailing Z, then the program, then the
// arguments. With no arguments, the version follows the program. An empty program and version
// leave only the title.
TEST(StoreAttributes, TitleProgramVersionAndAHistoryLineInUtc) {
  struct Case {
    std::string program, version;
    std::vector<std::string> arguments;
    int64_t utcSeconds;
    json expected;
  };
  const Case cases[] = {
      {"rangeview-record", "0.5.1", {"--out", "x.zarr"}, 0,
       {{"title", "rangeview recording"}, {"program", "rangeview-record"}, {"version", "0.5.1"},
        {"history", "1970-01-01T00:00:00Z rangeview-record --out x.zarr"}}},
      {"rangeview-convert", "0.5.1~dev", {}, 1797280200,
       {{"title", "rangeview recording"}, {"program", "rangeview-convert"}, {"version", "0.5.1~dev"},
        {"history", "2026-12-14T20:30:00Z rangeview-convert 0.5.1~dev"}}},
      {"", "", {}, 1797280200, {{"title", "rangeview recording"}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(storeAttributes(c.program, c.version, c.arguments, c.utcSeconds), c.expected) << c.program;
}

// Attributes passed to `describe` replace the group's. Without them, the first group's program and
// version are used, with the current time. Without those, only the title is written.
TEST(StoreWriter, TheRootSaysWhatTheStoreIsInItsFileAndInTheConsolidatedCopy) {
  const std::string dir = makeTempDir();
  const json described = storeAttributes("rangeview-record", "9.9.9", {"--out", "run.zarr"}, 1797280200);
  struct Case {
    const char *name;
    bool describe;
    json group;
    json expected;
  };
  const Case cases[] = {
      {"described.zarr", true, {{"program", "other"}}, described},
      // Said nothing: the first group's program and version (how rangeview-convert writes its stores).
      {"by_group.zarr", false, {{"program", "rangeview-convert"}, {"version", "1.2.3"}}, nullptr},
      {"no_program.zarr", false, json::object(), {{"title", "rangeview recording"}}},
  };
  for (const Case &c : cases) {
    const std::string store = dir + "/" + c.name;
    StoreWriter writer;
    if (c.describe) writer.describe(described);
    std::string reason;
    ASSERT_TRUE(writer.create(store, kDefaultGroup, c.group, reason)) << reason;
    const json root = rootOnDisk(store);
    EXPECT_EQ(rootConsolidated(store), root) << c.name;
    if (c.expected.is_null()) {
      EXPECT_EQ(root["title"], "rangeview recording");
      EXPECT_EQ(root["program"], "rangeview-convert");
      EXPECT_EQ(root["version"], "1.2.3");
      // Only the tail is checked, because the history's time comes from the wall clock. The first
      // 19 characters are the date and time up to the seconds.
      EXPECT_EQ(root["history"].get<std::string>().substr(19), "Z rangeview-convert 1.2.3");
    } else {
      EXPECT_EQ(root, c.expected) << c.name;
    }
    std::string ignored;
    // Appending a frame and closing rewrites the consolidated metadata. The next check shows that
    // the root attributes survive that rewrite.
    writer.append(RecordFrame(), 1000, ignored);
    ASSERT_TRUE(writer.close(reason)) << reason;
    EXPECT_EQ(rootConsolidated(store), root) << c.name;  // the last metadata written keeps it
  }
  removeTree(dir);
}

// `nameTaken` is true only when create failed because the path already exists. It stays false
// after a success and after a failure caused by a missing parent folder.
TEST(StoreWriter, ATakenNameIsToldApartFromOtherFailures) {
  const std::string dir = makeTempDir();
  StoreWriter first, taken, nowhere;
  std::string reason;
  ASSERT_TRUE(first.create(dir + "/a.zarr", kDefaultGroup, {}, reason));
  EXPECT_FALSE(first.nameTaken());
  EXPECT_FALSE(taken.create(dir + "/a.zarr", kDefaultGroup, {}, reason));
  EXPECT_TRUE(taken.nameTaken());
  EXPECT_FALSE(nowhere.create(dir + "/no/such/folder.zarr", kDefaultGroup, {}, reason));
  EXPECT_FALSE(nowhere.nameTaken()) << reason;
  first.close(reason);
  removeTree(dir);
}

// The clock pairs a steady reading, 5000000 µs, with the UTC time of that same moment. The first
// frame, at 7500001 µs, comes 2500001 µs later, so the time units count from the clock's UTC time
// plus that offset.
TEST(StoreWriter, AGivenClockTimesTheFirstFrameOffItNotOffTheSystemClock) {
  const std::string dir = makeTempDir(), store = dir + "/clocked.zarr";
  StoreWriter::Clock clock;
  clock.steadyUs = 5000000;
  clock.utcUs = 1797280200000000LL;  // 2026-12-14T20:30:00
  StoreWriter writer;
  writer.useClock(clock);
  std::string reason;
  ASSERT_TRUE(writer.create(store, kDefaultGroup, json::object(), reason)) << reason;
  ASSERT_TRUE(writer.append(RecordFrame(), 7500001, reason));  // 2.500001 s after the clock's moment
  ASSERT_TRUE(writer.append(RecordFrame(), 7600001, reason));
  ASSERT_TRUE(writer.close(reason)) << reason;
  const json metadata = json::parse(fileText(store + "/.zmetadata"))["metadata"];
  // The second frame does not move the origin; only the first frame sets it.
  EXPECT_EQ(metadata["sensor/time/.zattrs"]["units"], "microseconds since 2026-12-14T20:30:02.500001");
  removeTree(dir);
}

}  // namespace
