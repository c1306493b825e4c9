#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/recent_frames.h"

namespace {

std::unique_ptr<RecordFrame> numbered(int number) {
  auto frame = std::make_unique<RecordFrame>();
  frame->amplitude[0][0] = (uint16_t)number;
  return frame;
}

// Frames are kept by their arrival for the last seconds and by a count at
// most, numbered as they came; a frame let go reads no more.
TEST(RecentFrames, KeepsTheLastSecondsAndNoMoreFramesThanItsBound) {
  const struct {
    const char *what;
    long frames;
    long long gapUs;
    long firstKept;
  } cases[] = {
      {"a minute at 10 frames/s: all kept", 600, 100000, 0},
      {"over a minute at 10 frames/s: the oldest let go", 700, 100000, 99},  // frame 99 came 60.0 s before the last
      {"more frames than the bound in a minute", RecentFrames::kKeptFramesAtMost + 50, 1000, 50},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RecentFrames kept("left");
    std::string reason;
    for (long i = 0; i < c.frames; i++) ASSERT_TRUE(kept.put(*numbered((int)(i % 60000)), 5000000 + i * c.gapUs, reason));
    EXPECT_EQ(kept.first(), c.firstKept);
    EXPECT_EQ(kept.end(), c.frames);
    EXPECT_EQ(kept.framesKept(), c.frames);
    RecordFrame frame;
    long long at = 0;
    EXPECT_FALSE(kept.read(c.firstKept - 1, frame, at));
    EXPECT_FALSE(kept.read(c.frames, frame, at));
    ASSERT_TRUE(kept.read(c.firstKept, frame, at));
    EXPECT_EQ(frame.amplitude[0][0], c.firstKept % 60000);
    EXPECT_EQ(at, 5000000 + c.firstKept * c.gapUs);
    std::vector<long long> times;
    kept.takeTimes(c.frames - 2, times);
    EXPECT_EQ(times, (std::vector<long long>{5000000 + (c.frames - 2) * c.gapUs, 5000000 + (c.frames - 1) * c.gapUs}));
  }
}

// A sink the frames go to first: what it cannot keep is not kept here.
class Refusing : public FrameSink {
 public:
  bool put(const RecordFrame &, long long, std::string &reason) override {
    if (++puts_ < 3) return true;
    reason = "No space left on device";
    return false;
  }
  bool finish(std::string &) override { return true; }
  long framesKept() const override { return puts_ < 3 ? puts_ : 2; }
  std::string where() const override { return "run.zarr/left"; }

 private:
  long puts_ = 0;
};

TEST(RecentFrames, AFrameTheRecordingCannotKeepIsRefused) {
  Refusing recording;
  RecentFrames kept("left", &recording);
  std::string reason;
  EXPECT_TRUE(kept.put(*numbered(0), 0, reason));
  EXPECT_TRUE(kept.put(*numbered(1), 1000, reason));
  EXPECT_FALSE(kept.put(*numbered(2), 2000, reason));
  EXPECT_EQ(reason, "No space left on device");
  EXPECT_EQ(kept.end(), 2);
  EXPECT_EQ(kept.where(), "run.zarr/left");
}

}  // namespace
