#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "player/pacing.h"

namespace {

const double kStart = 100.0;  // the steady clock when playing starts
const double kStep = 0.001;   // how often the player's loop looks

// Plays from frame 0 until `until` seconds after the start, looking every
// `every` seconds, with `during(s, t)` changing the state at each look;
// the seconds after the start at which each frame came on screen, in order.
std::vector<std::pair<long, double>> play(PlayState s, const std::vector<int64_t> &times, double until,
                                          double every = kStep,
                                          const std::function<void(PlayState &, double)> &during = nullptr) {
  Pacing pacing;
  startPacing(s, pacing, times, kStart);
  std::vector<std::pair<long, double>> shown = {{s.frame, 0}};
  for (double t = 0; t <= until; t += every) {
    if (during) during(s, t);
    advancePlaying(s, pacing, times, kStart + t);
    if (s.frame != shown.back().first) shown.push_back({s.frame, t});
  }
  return shown;
}

PlayState timedState(long frames, double pace = 1) {
  PlayState s;
  s.frames = frames;
  s.framesFinal = true;
  s.timed = true;
  s.pace = pace;
  return s;
}

// A store with a 2.11 s stall before its fourth frame (frame 3 from 0).
const std::vector<int64_t> kStalled = {0, 50000, 100000, 2210000, 2260000};

// Each frame comes on screen at its own recorded time after the first,
// scaled by the pace: a stall is waited before the frame that came after
// it, not one frame late; every frame is shown, in order.
TEST(Pacing, EachFrameIsShownAtItsRecordedTime) {
  PlayState untimed;
  untimed.frames = 5;
  untimed.framesFinal = true;
  untimed.timed = false;
  untimed.fps = 20;
  const struct {
    const char *what;
    PlayState state;
    std::vector<double> due;  // seconds after the start, frame by frame
  } cases[] = {
      {"x1", timedState(5), {0, 0.05, 0.1, 2.21, 2.26}},
      {"x2", timedState(5, 2), {0, 0.025, 0.05, 1.105, 1.13}},
      {"x1/2", timedState(5, 0.5), {0, 0.1, 0.2, 4.42, 4.52}},
      {"as fast as it can: one a look", timedState(5, kFastestPace), {0, kStep, 2 * kStep, 3 * kStep, 4 * kStep}},
      {"untimed at 20 frames/s", untimed, {0, 0.05, 0.1, 0.15, 0.2}},
  };
  for (const auto &c : cases) {
    const auto shown = play(c.state, c.state.timed ? kStalled : std::vector<int64_t>(), 6);
    ASSERT_EQ(shown.size(), c.due.size()) << c.what;
    for (size_t k = 0; k < shown.size(); k++) {
      EXPECT_EQ(shown[k].first, (long)k) << c.what;
      EXPECT_NEAR(shown[k].second, c.due[k], 1.5 * kStep) << c.what << ", frame " << k;
    }
  }
}

TEST(Pacing, PausedPlayedAgainLoopedAndGrowing) {
  // Played again after a pause, the next frame comes its own gap after the play.
  {
    PlayState s = timedState(5);
    s.playing = false;
    const auto shown = play(s, kStalled, 3, kStep, [](PlayState &state, double t) {
      if (t >= 1.0 && t < 1.0 + kStep / 2) state.playing = true;
    });
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, 1);
    EXPECT_NEAR(shown[1].second, 1.05, 1.5 * kStep);
  }
  // Looping, the first frame follows the last at once, then the recorded gaps again.
  {
    PlayState s = timedState(3);
    s.loop = true;
    const auto shown = play(s, {0, 100000, 200000}, 0.45);
    const std::vector<std::pair<long, double>> want = {{0, 0}, {1, 0.1}, {2, 0.2}, {0, 0.2}, {1, 0.3}, {2, 0.4}, {0, 0.4}};
    ASSERT_EQ(shown.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
      EXPECT_EQ(shown[k].first, want[k].first) << k;
      EXPECT_NEAR(shown[k].second, want[k].second, 1.5 * kStep) << k;
    }
  }
  // At the last frame known of a recording still growing, playing waits;
  // the next frame found is shown at once, and the one after at its gap.
  {
    PlayState s = timedState(3);
    s.framesFinal = false;
    const auto shown = play(s, kStalled, 6, kStep, [](PlayState &state, double t) {
      if (t >= 4.0 && state.frames == 3) state.frames = 5, state.framesFinal = true;
    });
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_NEAR(shown[3].second, 4.0, 1.5 * kStep);
    EXPECT_NEAR(shown[4].second, 4.05, 1.5 * kStep);
  }
  // At the last frame of a finished recording, playing stops there.
  {
    PlayState s = timedState(5);
    const auto shown = play(s, kStalled, 3);
    EXPECT_EQ(shown.back().first, 4);
  }
}

// A screen that can look only every 0.3 s shows every frame still, in
// order, each late, and never runs more than the catch-up behind.
TEST(Pacing, ASlowScreenPlaysLateAndSkipsNothing) {
  PlayState s = timedState(40);
  std::vector<int64_t> times;
  for (int i = 0; i < 40; i++) times.push_back(i * 20000LL);  // 50 frames/s
  const auto shown = play(s, times, 20, 0.3);
  ASSERT_EQ(shown.size(), 40u);
  for (size_t k = 0; k < shown.size(); k++) EXPECT_EQ(shown[k].first, (long)k);
}

}  // namespace
