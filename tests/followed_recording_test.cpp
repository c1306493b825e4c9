// Recordings followed as a player follows them, whatever holds them: the
// frames found, what ends them once final, a frame gone from a file cut
// short, and why one cannot be followed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording/followed_recording.h"
#include "store/store_layout.h"
#include "store/store_writer.h"
#include "tests/record_text.h"
#include "tests/test_platform.h"

namespace {

// Looks until the frames are final (a file written long ago settles at its first look).
Growth finalGrowth(FollowedRecording &recording) {
  Growth growth;
  for (int i = 0; i < 500 && !(growth = recording.look()).final; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return growth;
}

void makeOld(const std::string &path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
}

TEST(FollowedRecording, ARecordFileEndsInItsDamageAndACutTakesItsFramesAway) {
  const std::string dir = makeTempDir(), path = dir + "/run.txt";
  std::ofstream(path, std::ios::binary) << block(0) + block(1) + block(2) + "Distance:\r\n1 2 3\r\n";
  makeOld(path);
  FollowedOpening opening = followRecording(path, "");
  ASSERT_TRUE(opening.recording) << opening.reason;
  FollowedRecording &recording = *opening.recording;
  const Growth growth = finalGrowth(recording);
  ASSERT_TRUE(growth.final);
  EXPECT_EQ(growth.frames, 3);
  EXPECT_EQ(growth.endDamage.line, 227) << growth.endDamage.text;
  EXPECT_TRUE(growth.endMayGrow) << "a followed file's unfinished end may still become a frame";
  EXPECT_TRUE(recording.times().empty());
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  ASSERT_EQ(recording.readFrame(2, *frame, fault), FollowedRead::kWhole) << fault.text;
  EXPECT_EQ(frame->raw[1][2], expected(2, 2, 1, 2));
#ifndef _WIN32  // Windows does not cut a file another handle holds open
  // Cut to one frame while open: the frames past the end are gone, and the next look says so.
  std::filesystem::resize_file(path, block(0).size());
  EXPECT_EQ(recording.readFrame(2, *frame, fault), FollowedRead::kGone);
  const Growth cut = recording.look();
  EXPECT_TRUE(cut.shrank);
  EXPECT_EQ(cut.frames, 1);
#endif
  recording.close();
  removeTree(dir);
}

TEST(FollowedRecording, AStoreIsThereAtOnceWithItsTimes) {
  const std::string dir = makeTempDir(), path = dir + "/run.zarr";
  {
    StoreWriter writer;
    std::string reason;
    ASSERT_TRUE(writer.create(path, kDefaultGroup, {}, reason)) << reason;
    auto frame = std::make_unique<RecordFrame>();
    for (int i = 0; i < 5; i++) {
      frame->raw[0][0] = (uint16_t)(100 + i);
      ASSERT_TRUE(writer.append(*frame, 1000000 + i * 20000LL, reason)) << reason;
    }
    ASSERT_TRUE(writer.close(reason)) << reason;
  }
  FollowedOpening opening = followRecording(path, "");
  ASSERT_TRUE(opening.recording) << opening.reason;
  FollowedRecording &recording = *opening.recording;
  EXPECT_EQ(recording.look().frames, 5);
  ASSERT_EQ(recording.times().size(), 5u);
  EXPECT_EQ(recording.times()[4] - recording.times()[0], 80000);
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  ASSERT_EQ(recording.readFrame(3, *frame, fault), FollowedRead::kWhole) << fault.text;
  EXPECT_EQ(frame->raw[0][0], 103);
  EXPECT_TRUE(recording.openDamage().text.empty());
  removeTree(dir);
}

TEST(FollowedRecording, WhyOneCannotBeFollowed) {
  const std::string dir = makeTempDir();
  std::ofstream(dir + "/run.txt", std::ios::binary) << block(0);
  struct Case {
    std::string path, sensor;
    OpenError error;
    int systemError;
  };
  std::vector<Case> cases = {
      {dir + "/run.txt", "left", OpenError::kNoSensors, 0},
      {dir + "/none.txt", "", OpenError::kIo, ENOENT},
      {dir + "/none.zarr", "", OpenError::kIo, ENOENT},
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  cases.push_back({dir + "/fifo", "", OpenError::kIo, ESPIPE});  // refused at once, never waited on
#endif
  for (const Case &c : cases) {
    const FollowedOpening opening = followRecording(c.path, c.sensor);
    EXPECT_FALSE(opening.recording) << c.path;
    EXPECT_EQ(opening.error, c.error) << c.path << ": " << opening.reason;
    EXPECT_EQ(opening.systemError, c.systemError) << c.path << ": " << opening.reason;
  }
  removeTree(dir);
}

}  // namespace
