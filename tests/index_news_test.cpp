/*
 * Tests followIndex, which takes one look at a Playback's recording and brings a PlayState's frame
 * count, its end flag and the file's news up to date, marking the titles stale on any change.
 * ScriptedRecording returns a fixed list of Growth values, one per look, and the helpers below
 * build those values for a recording that grows, settles, ends in damage or is cut. The first test
 * checks the state after each look of each case, and the second feeds arrival times to a live
 * recording and checks Playback::medianGapUs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/play_state.h"
#include "player/playback.h"

namespace {

// A recording whose looks find what the case says, one after another.
class ScriptedRecording : public FollowedRecording {
 public:
  explicit ScriptedRecording(std::vector<Growth> looks) : looks_(std::move(looks)) {}
  // If followIndex asks for more looks than the case lists, at() throws std::out_of_range and the
  // case fails instead of reading past the list.
  Growth look() override { return looks_.at(next_++); }
  // Reports every frame whole and leaves the frame and fault arguments untouched, so only the
  // index side of followIndex is exercised.
  FollowedRead readFrame(long, RecordFrame &, SourceFault &) override { return FollowedRead::kWhole; }
  // Left empty, so a scripted recording gives followIndex no arrival times.
  const std::vector<int64_t> &times() const override { return times_; }
  void close() override {}

 private:
  std::vector<Growth> looks_;
  size_t next_ = 0;
  std::vector<int64_t> times_;
};

Growth growing(long frames, bool unfinished = false) {
  Growth g;
  g.frames = frames;
  g.unfinished = unfinished;
  return g;
}

Growth settled(long frames) {
  Growth g;
  g.frames = frames;
  g.final = true;
  return g;
}

// Settled, with an unfinished last block (`mayGrow`) or damage past the last frame.
Growth endingInDamage(long frames, bool mayGrow) {
  Growth g = settled(frames);
  g.endDamage.line = 227;
  g.endDamage.text = "the block ends after 2 of its lines";
  g.endMayGrow = mayGrow;
  return g;
}

Growth cut(long frames) {
  Growth g = settled(frames);
  // A shrunk recording is expected to bring the kCut news, which stays through later looks that no
  // longer report a shrink.
  g.shrank = true;
  return g;
}

Growth storeEndingInDamage() {
  Growth g = settled(256);
  // The span is counted from 0 while the news counts from 1: 256 to 299 is expected to read
  // "frames 257 to 300".
  g.endDamage.spanFirst = 256, g.endDamage.spanLast = 299;
  g.endDamage.text = "chunk raw/1.0.0 is missing";
  return g;
}

// What one look should leave in the PlayState: frames, framesFinal and fileNews.
struct Seen {
  long frames;
  bool final;
  std::string news;
};

const std::string kWritten = "the last frame is being written";
const std::string kEndDamage = "the file ends in damage at line 227: the block ends after 2 of its lines";
const std::string kCut = "the file was cut short while open";

// The player's frame count, its end and the news of the file, look after
// look, as a recorder writes it, stops, goes on, or the file is cut.
TEST(IndexNews, EachLookTellsThePlayerWhatTheRecordingIsNow) {
  const struct {
    const char *what;
    std::vector<Growth> looks;
    std::vector<Seen> seen;  // after each look
  } cases[] = {
      {"a frame being written is said until the recording settles",
       {growing(3, true), growing(4), settled(4)},
       {{3, false, kWritten}, {4, false, ""}, {4, true, ""}}},
      {"an unfinished last block that becomes a frame after all is taken back",
       {endingInDamage(3, true), growing(4, true), settled(4)},
       {{3, true, kEndDamage}, {4, false, kWritten}, {4, true, ""}}},
      {"damage that cannot grow into a frame stays said when more frames come",
       {endingInDamage(3, false), growing(3), settled(3)},
       {{3, true, kEndDamage}, {3, false, kEndDamage}, {3, true, kEndDamage}}},
      {"a cut is said, and a frame being written does not hide it",
       {settled(3), cut(1), growing(1, true), settled(1)},
       {{3, true, ""}, {1, true, kCut}, {1, false, kCut}, {1, true, kCut}}},
      {"a cut seen while the recording still grows",
       {growing(5), [] { Growth g = growing(2); g.shrank = true; return g; }()},
       {{5, false, ""}, {2, false, kCut}}},
      {"a store's damage names its frames from 1",
       {storeEndingInDamage()},
       {{256, true, "the file ends in damage at frames 257 to 300: chunk raw/1.0.0 is missing"}}},
  };
  // Each case gets a fresh Playback and PlayState, so news from one case cannot leak into the
  // next.
  for (const auto &c : cases) {
    Playback p;
    p.path = "run.txt";
    p.recording = std::make_unique<ScriptedRecording>(c.looks);
    PlayState s;
    for (size_t i = 0; i < c.seen.size(); i++) {
      // Cleared before the snapshot, so the check below sees only what this look set.
      s.titlesStale = false;
      const PlayState before = s;
      followIndex(p, s);
      const Seen &want = c.seen[i];
      EXPECT_EQ(s.frames, want.frames) << c.what << ", look " << i + 1;
      EXPECT_EQ(s.framesFinal, want.final) << c.what << ", look " << i + 1;
      EXPECT_EQ(s.fileNews, want.news) << c.what << ", look " << i + 1;
      // Only these three fields count as a change that must make the titles stale.
      const bool changed = before.frames != s.frames || before.framesFinal != s.framesFinal ||
                           before.fileNews != s.fileNews;
      EXPECT_EQ(s.titlesStale, changed) << c.what << ", look " << i + 1 << ": the titles are redrawn when, and only when, something changed";
    }
  }
}

// A live sensor's times come after the open: its median gap follows them,
// so that a paused view pairs its frames within that gap, not with any.
TEST(IndexNews, AGrowingRecordingsMedianGapFollowsItsTimes) {
  // Reports as many frames as there are times, never final, so the recording keeps growing for
  // followIndex.
  class Growing : public FollowedRecording {
   public:
    Growth look() override {
      Growth g;
      g.frames = (long)times_.size();
      return g;
    }
    FollowedRead readFrame(long, RecordFrame &, SourceFault &) override { return FollowedRead::kWhole; }
    const std::vector<int64_t> &times() const override { return times_; }
    void close() override {}
    std::vector<int64_t> times_;
  };
  Playback p;
  auto recording = std::make_unique<Growing>();
  // The reference is taken before ownership moves into p.recording, so the test can keep appending
  // times; it stays valid while p holds the recording.
  Growing &live = *recording;
  p.recording = std::move(recording);
  PlayState s;
  followIndex(p, s);
  // With no times yet there is no gap, and the median is 0.
  EXPECT_EQ(p.medianGapUs, 0);
  // 60 frames/s, then 30 frames/s from frame 1000 on: the gap follows within 600 frames.
  for (long i = 0; i < 2500; i++) {
    // Times are in microseconds: frame i at i*16667 for the first 1000 frames, then steps of
    // 33333. For example, i = 1002 gives 16667000 + 2*33333 = 16733666.
    live.times_.push_back(i < 1000 ? i * 16667 : 1000 * 16667 + (i - 1000) * 33333);
    followIndex(p, s);
    // With two times there is a single gap, 16667, so the median is that gap.
    if (i == 1) { EXPECT_EQ(p.medianGapUs, 16667); }
    if (i == 999) { EXPECT_EQ(p.medianGapUs, 16667); }
  }
  // Of the 2499 gaps, 1000 are 16667 (including the one into frame 1000) and 1499 are 33333, more
  // than half.
  EXPECT_EQ(p.medianGapUs, 33333);
}

}  // namespace
