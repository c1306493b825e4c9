#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/frame_queue.h"
#include "device/link_receiver.h"
#include "device/loss_counter.h"
#include "device/protocol.h"
#include "tests/loopback_pair.h"

namespace {

// ---- the queue between a receiver and its reader ----

struct Item {
  int number = 0;
  long long lost = 0, dropped = 0;
};

Item item(int number, long long lost = 0) {
  Item i;
  i.number = number;
  i.lost = lost;
  return i;
}

TEST(FrameQueue, FramesLetGoHandTheirCountsToTheFrameAfterThem) {
  FrameQueue<Item> queue(2, WhenFull::kDropOldest);
  for (int n = 0; n < 5; n++) ASSERT_TRUE(queue.put(item(n, n == 1 ? 3 : 0)));
  Item out;
  ASSERT_EQ(queue.take(out, 0), FrameQueue<Item>::kTaken);
  // 0, 1 and 2 went; 1 carried 3 frames the link lost before it.
  EXPECT_EQ(out.number, 3);
  EXPECT_EQ(out.dropped, 3);
  EXPECT_EQ(out.lost, 3);
  ASSERT_EQ(queue.take(out, 0), FrameQueue<Item>::kTaken);
  EXPECT_EQ(out.number, 4);
  EXPECT_EQ(out.dropped + out.lost, 0);
  EXPECT_EQ(queue.dropped(), 3);
  EXPECT_EQ(queue.take(out, 0), FrameQueue<Item>::kWaited);
}

TEST(FrameQueue, LatestKeepsOnlyTheNewestFrame) {
  FrameQueue<Item> queue(64, WhenFull::kLatest);
  EXPECT_EQ(queue.capacity(), 1u);
  for (int n = 0; n < 4; n++) queue.put(item(n, 1));
  Item out;
  ASSERT_EQ(queue.take(out, 0), FrameQueue<Item>::kTaken);
  EXPECT_EQ(out.number, 3);
  EXPECT_EQ(out.dropped, 3);
  EXPECT_EQ(out.lost, 4);
}

TEST(FrameQueue, BlockWaitsForRoomUntilTheReaderTakesOrCloses) {
  FrameQueue<Item> queue(1, WhenFull::kBlock);
  queue.put(item(0));
  std::atomic<int> putReturned{-1};
  std::thread receiver([&] { putReturned = queue.put(item(1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(putReturned, -1);  // still waiting for room
  Item out;
  ASSERT_EQ(queue.take(out, 0), FrameQueue<Item>::kTaken);
  receiver.join();
  EXPECT_EQ(putReturned, 1);
  std::thread blocked([&] { putReturned = queue.put(item(2)); });
  queue.close();
  blocked.join();
  EXPECT_EQ(putReturned, 0);
  EXPECT_EQ(queue.take(out, 0), FrameQueue<Item>::kClosed);
  EXPECT_EQ(queue.dropped(), 0);
}

TEST(FrameQueue, FinishedStillGivesWhatWaitsThenSaysSo) {
  FrameQueue<Item> queue(4, WhenFull::kDropOldest);
  queue.put(item(7));
  queue.finish();
  Item out;
  ASSERT_EQ(queue.take(out, 0), FrameQueue<Item>::kTaken);
  EXPECT_EQ(out.number, 7);
  EXPECT_EQ(queue.take(out, 1000), FrameQueue<Item>::kFinished);  // at once, not after the time-out
}

// ---- frames lost, from arrival times ----

struct LossCase {
  std::string name;
  std::function<double(int)> gapMs;  // the gap before frame n+1
  int sent;                          // frames the sensor's period spans
  int dropped;                       // of them, the frames that never came
  long long lost;                    // what the counter should say
  long long tolerance;
  // Of the time before frame n+1, what the receiver set aside: its time on
  // frame n while frame n+1 waited whole on the link.
  std::function<double(int)> asideMs = nullptr;
};

// Draws in [0, 1) from a fixed seed: the same on every run and platform.
struct Draws {
  std::mt19937 engine;
  explicit Draws(unsigned seed) : engine(seed) {}
  double next() { return (double)engine() / 4294967296.0; }
};

// The gaps between frames that came at these times.
std::function<double(int)> gapsOf(std::vector<double> arrivalMs) {
  auto at = std::make_shared<const std::vector<double>>(std::move(arrivalMs));
  return [at](int n) { return (*at)[n + 1] - (*at)[n]; };
}

// A steady sensor: frame k leaves at k periods unless it is dropped, and
// comes late by up to lateMs; the link keeps frames in order.
std::function<double(int)> steadyGaps(int sent, double periodMs, double lateMs, unsigned seed,
                                      std::function<bool(int)> dropped = nullptr) {
  Draws draws(seed);
  std::vector<double> at;
  for (int k = 0; k < sent; k++) {
    const double late = draws.next() * lateMs;
    if (!dropped || !dropped(k)) at.push_back(std::max(k * periodMs + late, at.empty() ? 0 : at.back() + 0.02));
  }
  return gapsOf(at);
}

// A steady sensor whose frames mostly come late by up to a fifth of a
// period, and one in a hundred late by 2.5 periods, the next ones queued
// behind it.
std::function<double(int)> delayedNowAndThen(int sent, double periodMs, unsigned seed) {
  Draws draws(seed);
  std::vector<double> at;
  for (int k = 0; k < sent; k++) {
    const double late = draws.next() < 0.01 ? 2.5 * periodMs : draws.next() * 0.2 * periodMs;
    at.push_back(std::max(k * periodMs + late, at.empty() ? 0 : at.back() + 0.02));
  }
  return gapsOf(at);
}

// Frames a sensor drops at random, a share of them, never the first or the
// last (whose loss no gap shows).
std::shared_ptr<const std::vector<bool>> droppedAtRandom(int sent, double share, unsigned seed) {
  Draws draws(seed);
  auto dropped = std::make_shared<std::vector<bool>>(sent, false);
  for (int k = 1; k < sent - 1; k++) (*dropped)[k] = draws.next() < share;
  return dropped;
}

// The link gathers the sensor's frames into bursts of `burst`, 0.05 ms
// apart, one burst every `burst` periods; the sensor holds back `held`
// frames after the burst that ends with frame `pauseAfter`.
std::function<double(int)> burstGaps(double periodMs, int burst, int pauseAfter = -1, int held = 0) {
  return [=](int n) {
    const double gap = n % burst == burst - 1 ? burst * periodMs - (burst - 1) * 0.05 : 0.05;
    return n == pauseAfter ? gap + held * periodMs : gap;
  };
}

// A steady sensor whose reader held the receiver up: frames queued on the
// network and come all at once (`backlog` of them, 0.02 ms apart) after a
// gap of `beforeMs` (the wait is not counted in it), then steady again.
std::function<double(int)> drainedBacklog(int sent, double periodMs, int at, int backlog, double beforeMs,
                                          unsigned seed) {
  const std::function<double(int)> steady = steadyGaps(sent, periodMs, 0.25 * periodMs, seed);
  return [=](int n) { return n == at ? beforeMs : n > at && n <= at + backlog ? 0.02 : steady(n); };
}

// A sender on a 2 ms schedule whose sleeps overshoot: six gaps of about
// 2.16 ms, then one of 1.16 ms as it catches up; the first gaps as a real
// one's were, scaled to `periodMs`.
std::function<double(int)> overshootingSender(double periodMs) {
  static const double kFirstMs[] = {2.151, 1.205, 2.206, 2.193, 2.208, 2.187, 1.182, 2.114, 2.189, 2.188,
                                    2.187, 2.187, 1.183, 2.169, 2.183, 2.304, 2.072, 2.185, 1.178, 2.174,
                                    2.174, 2.151, 2.147, 2.180, 1.136, 2.167, 2.173, 2.163, 2.151, 2.163};
  const int first = (int)(sizeof(kFirstMs) / sizeof(kFirstMs[0]));
  return [=](int n) { return periodMs / 2 * (n < first ? kFirstMs[n] : (n - first) % 7 == 6 ? 1.16 : 2.16); };
}

// A sender of bursts on a schedule of its own that now and then wakes late
// (every `lateEvery`th burst by `lateMs`) and then sends what is due as
// fast as it can, `catchUpMs` apart, as a busy machine's sleeps do.
std::function<double(int)> burstsWakingLate(int sent, double periodMs, int burst, int lateEvery, double lateMs,
                                            double catchUpMs) {
  std::vector<double> at;
  for (int k = 0; k < sent; k++) {
    const int b = k / burst;
    const double due = b * burst * periodMs + (b % lateEvery == lateEvery - 1 ? lateMs : 0) + 0.05 * (k % burst);
    const bool overdue = !at.empty() && due < at.back();
    at.push_back(at.empty() ? due : std::max(due, at.back() + (overdue ? catchUpMs : 0.05)));
  }
  return gapsOf(at);
}

// Bursts of 16 at 60 frames/s from a sender whose frames leave in threes
// (0.27 ms between them), held up 4.4 ms at the end of the second burst and
// of every seventh after: a burst cut in two.
std::function<double(int)> burstsHeldUpWithin(int bursts) {
  std::vector<double> at;
  double t = 0;
  for (int b = 0; b < bursts; b++) {
    t = std::max(t, b * 16 * 1000.0 / 60);
    for (int i = 0; i < 16; i++) {
      at.push_back(t);
      t += (i % 3 == 2 ? 0.27 : 0.007) + ((b == 1 || b % 7 == 3) && i == 13 ? 4.4 : 0);
    }
  }
  return gapsOf(at);
}

std::vector<LossCase> lossCases() {
  std::vector<LossCase> cases{
      {"steady", [](int) { return 10.0; }, 200, 0, 0, 0},
      // Each frame arrives up to 3 ms off the sensor's schedule, the next one as it happens to.
      {"jitter", steadyGaps(200, 10, 6, 12), 200, 0, 0, 1},
      // A frame late by 0.7 periods, the next early by as much: nothing lost over the run.
      {"late_then_early", [](int n) { return n % 10 == 3 ? 17.0 : n % 10 == 4 ? 3.0 : 10.0; }, 200, 0, 0, 1},
      // The last loss is told with the frame after the one that ends it: a gap alone
      // cannot tell a lost frame from a late one, the frames queued behind it coming next.
      {"every_fifth_missing", [](int n) { return n % 4 == 3 ? 20.0 : 10.0; }, 252, 50, 50, 0},
      // The first 20 gaps hold 5 lost frames: told together once the period is known.
      {"losses_while_warming_up", [](int n) { return n < 20 && n % 4 == 3 ? 20.0 : 10.0; }, 105, 5, 5, 0},
      {"bursts_of_five", burstGaps(50, 5), 500, 0, 0, 0},
      // Bursts, then the sensor stalls for 4 s: 80 periods of 50 ms, 79 frames lost in it.
      {"bursts_then_a_stall", [](int n) { return n == 300 ? 4000.0 : n % 5 == 4 ? 250.0 : 0.05; }, 579, 79, 79, 1},
      {"a_stall_in_a_steady_stream", [](int n) { return n == 100 ? 1000.0 : 10.0; }, 299, 99, 99, 0},

      {"delayed_now_and_then_at_500", delayedNowAndThen(3000, 2, 5), 3000, 0, 0, 3},
      // The reader held the receiver up; the backlog is no loss.
      {"backlog_of_300_at_60", drainedBacklog(2161, 1000.0 / 60, 600, 300, 5, 6), 2161, 0, 0, 2},
      {"backlog_of_300_at_60_after_a_full_gap", drainedBacklog(2161, 1000.0 / 60, 600, 300, 1000.0 / 60, 7), 2161, 0, 0,
       2},
      {"backlog_of_200_at_500", drainedBacklog(3000, 2, 1000, 200, 0.02, 8), 3000, 0, 0, 3},
      {"backlog_of_40_at_60", drainedBacklog(1200, 1000.0 / 60, 500, 40, 8, 9), 1200, 0, 0, 1},
      {"backlog_of_20_at_60", drainedBacklog(1200, 1000.0 / 60, 500, 20, 8, 10), 1200, 0, 0, 1},
      // A sender that caught up on a 30 s wait all at once: far more frames than any backlog, in far less time.
      {"catch_up_of_1800_at_60", drainedBacklog(4000, 1000.0 / 60, 100, 1800, 0.02, 15), 4000, 0, 0, 4},
  };
  // A steady sensor, its frames late on its schedule: 0.1% of the frames at most.
  for (int rate : {60, 500, 2000}) {
    const double period = 1000.0 / rate;
    const int frames = rate == 60 ? 1200 : rate == 500 ? 3000 : 6000;
    const std::string at = "_at_" + std::to_string(rate);
    cases.push_back({"late_then_early" + at,
                     [period](int n) { return n % 10 == 3 ? 1.7 * period : n % 10 == 4 ? 0.3 * period : period; },
                     frames, 0, 0, frames / 1000});
    cases.push_back({"late_by_up_to_a_quarter_period" + at, steadyGaps(frames, period, 0.25 * period, rate + 1),
                     frames, 0, 0, frames / 1000});
    cases.push_back({"late_by_up_to_half_a_period" + at, steadyGaps(frames, period, 0.5 * period, rate + 2), frames,
                     0, 0, frames / 1000});
  }
  // Bursts of any length: nothing lost.
  for (int rate : {60, 500})
    for (int burst = 2; burst <= 16; burst++) {
      const int frames = rate == 60 ? 1200 : 3000;
      cases.push_back({"bursts_of_" + std::to_string(burst) + "_at_" + std::to_string(rate),
                       burstGaps(1000.0 / rate, burst), frames, 0, 0, frames / 1000});
    }
  // The sensor pauses S s: S x R frames less the one that ends the pause.
  for (int rate : {60, 500})
    for (int seconds : {1, 3})
      for (int burst : {1, 5, 10, 16}) {
        const int frames = rate == 60 ? 1200 : 3000, held = seconds * rate - 1;
        const int pauseAfter = (frames / 2 / burst) * burst - 1;  // between two bursts
        cases.push_back({"pause_of_" + std::to_string(seconds) + "s_at_" + std::to_string(rate) + "_in_bursts_of_" +
                             std::to_string(burst),
                         burstGaps(1000.0 / rate, burst, pauseAfter, held), frames + held, held, held, held / 50});
      }
  // The sender held up 4 ms before the last frame of the burst before a 1 s pause (bursts of 5 every 50 ms):
  // the pause still holds what it held, 95 frames, not the 99 that periods less the frames after the hold-up tell.
  for (double holdMs : {4.0, 30.0}) {
    const auto whole = burstGaps(10, 5, 149, 95);
    cases.push_back({"pause_after_a_burst_cut_in_two_" + std::to_string((int)holdMs) + "ms_before_its_last_frame",
                     [whole, holdMs](int n) { return n == 148 ? holdMs : n == 149 ? whole(n) - holdMs + 0.05 : whole(n); },
                     400 + 95, 95, 95, 1});
  }
  // A receiver slow on each frame, 2 ms, while the rest of a burst waits on the link: that time is set aside
  // from the gaps, yet the sensor's clock ran. A 1 s pause in bursts of 5 every 50 ms still holds 95 frames.
  {
    const auto whole = burstGaps(10, 5, 149, 95);
    cases.push_back({"pause_in_bursts_of_5_read_by_a_receiver_slow_on_each_frame",
                     [whole](int n) { return n % 5 == 4 ? whole(n) - 4 * 2.0 : 0.01; }, 400 + 95, 95, 95, 1,
                     [](int n) { return n % 5 == 4 ? 0.0 : 2.0 - 0.01 + 0.05; }});
  }
  // Nothing lost: the late frames catch up, at 500 and 2,000 frames/s.
  cases.push_back({"overshooting_sender_at_500", overshootingSender(2), 2500, 0, 0, 2});
  cases.push_back({"overshooting_sender_at_2000", overshootingSender(0.5), 2500, 0, 0, 2});
  // A late wake-up of 1.5 to 4 cycles holds frames back; they come with the next ones: nothing lost.
  for (double lateMs : {8.5, 14.5, 25.0})
    for (double catchUpMs : {0.05, 0.7})
      cases.push_back({"bursts_of_3_at_500_waking_late_by_" + std::to_string((int)lateMs) + "ms_catching_up_" +
                           std::to_string((int)(catchUpMs * 100)) + "0us_apart",
                       burstsWakingLate(3000, 2, 3, 50, lateMs, catchUpMs), 3000, 0, 0, 3});
  cases.push_back({"bursts_of_16_at_60_held_up_within_a_burst", burstsHeldUpWithin(100), 1600, 0, 0, 1});
  // Frames queued before the receiver first read come together, then the sensor's pattern: nothing lost.
  for (int queued : {20, 100}) {
    const std::string name = "_after_" + std::to_string(queued) + "_queued_at_the_start";
    auto queuedFirst = [queued](std::function<double(int)> then) {
      return [queued, then](int n) { return n < queued ? 0.01 + 0.002 * (n % 3) : then(n - queued); };
    };
    cases.push_back({"steady" + name, queuedFirst([](int) { return 10.0; }), queued + 600, 0, 0, 0});
    cases.push_back({"bursts_of_16_at_60" + name, queuedFirst(burstGaps(1000.0 / 60, 16)), queued + 600, 0, 0, 0});
  }
  // The sensor drops frames at random, a tenth of them.
  {
    const int sent = 3000;
    const auto dropped = droppedAtRandom(sent, 0.1, 13);
    const int count = (int)std::count(dropped->begin(), dropped->end(), true);
    cases.push_back({"a_tenth_dropped_at_random_at_500",
                     steadyGaps(sent, 2, 0.5, 14, [dropped](int k) { return (*dropped)[k]; }), sent, count, count,
                     count / 50});
  }
  // The sensor drops every Nth frame; a frame comes after the gap of the last one.
  for (int every : {3, 4, 10, 100}) {
    const int sent = 3002, dropped = sent / every;
    cases.push_back({"one_in_" + std::to_string(every) + "_dropped_at_500",
                     steadyGaps(sent, 2, 0.5, 11, [every](int k) { return k % every == every - 1; }), sent, dropped,
                     dropped, dropped / 50});
  }
  return cases;
}

void PrintTo(const LossCase &c, std::ostream *out) { *out << c.name; }

class LossRule : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossRule, CountsWhatTheTimesTell) {
  const LossCase &c = GetParam();
  LossCounter counter;
  long long sum = 0;
  for (int n = 0; n < c.sent - c.dropped - 1; n++) sum += countLostBefore(counter, c.gapMs(n), c.asideMs ? c.asideMs(n) : 0);
  EXPECT_EQ(sum, counter.lost);
  EXPECT_LE(std::llabs(sum - c.lost), c.tolerance) << sum;
}

INSTANTIATE_TEST_SUITE_P(Gaps, LossRule, ::testing::ValuesIn(lossCases()),
                         [](const ::testing::TestParamInfo<LossCase> &info) { return info.param.name; });

TEST(LossRule, EveryOtherFrameMissingLooksLikeASlowerSensor) {
  LossCounter counter;
  for (int n = 0; n < 100; n++) countLostBefore(counter, 20.0);
  EXPECT_EQ(counter.lost, 0);
  EXPECT_DOUBLE_EQ(lossPeriodMs(counter), 20.0);
}

// ---- the receiver thread ----

struct Receiver : LoopbackPair {
  // The receiver takes the bytes as they come: nothing to wait for here.
  void send(const std::vector<unsigned char> &bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const int n = platformSendSome(sensor, (const char *)bytes.data() + sent, (int)(bytes.size() - sent));
      ASSERT_GT(n, 0);
      sent += (size_t)n;
    }
  }
  // What the sensor's end reads until the link closes: the commands.
  std::string sensorReadsToTheEnd() {
    std::string got;
    char buffer[256];
    for (;;) {
      const int n = receiveSome(sensor, buffer, sizeof(buffer));
      if (n <= 0) return got;
      got.append(buffer, n);
    }
  }
};

std::vector<unsigned char> frameNumbered(int number) {
  std::vector<unsigned char> frame(kFrameBytes, 0);
  std::memcpy(frame.data(), &number, sizeof(number));
  return frame;
}

TEST_F(Receiver, TakesFramesAsTheyComeAndStopsTheSensorWhenEnded) {
  std::vector<int> numbers;
  std::vector<long long> times;
  std::atomic<bool> ended{false};
  LinkReceiver receiver(
      viewer,
      [&](const FrameBuffers &bytes, long long atUs, long long) {
        int number;
        std::memcpy(&number, bytes.distance, sizeof(number));
        numbers.push_back(number);
        times.push_back(atUs);
        return true;
      },
      [&] { ended = true; });
  viewer = INVALID_SOCKET;  // the receiver's now
  for (int n = 0; n < 3; n++) {
    send(frameNumbered(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  receiver.end();
  receiver.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(receiver.linkFailed());
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[2] - times[1], 15000);  // stamped as they came, 20 ms apart
  EXPECT_EQ(receiver.figures().frames, 3);
  EXPECT_EQ(sensorReadsToTheEnd(), std::string(kStopCommand) + kDisconnectCommand);
}

TEST_F(Receiver, APeerThatClosesEndsTheLinkAsAFailure) {
  std::atomic<bool> ended{false};
  LinkReceiver receiver(
      viewer, [](const FrameBuffers &, long long, long long) { return true; }, [&] { ended = true; });
  viewer = INVALID_SOCKET;
  closeSensor();
  for (int i = 0; i < 200 && !ended; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(receiver.linkFailed());
  EXPECT_EQ(receiver.failureCode(), 0);
}

TEST_F(Receiver, AHandlerThatRefusesEndsTheLink) {
  int frames = 0;
  LinkReceiver receiver(
      viewer, [&](const FrameBuffers &, long long, long long) { return ++frames < 2; }, [] {});
  viewer = INVALID_SOCKET;
  for (int n = 0; n < 4; n++) send(frameNumbered(n));
  EXPECT_EQ(sensorReadsToTheEnd(), std::string(kStopCommand) + kDisconnectCommand);
  receiver.join();
  EXPECT_EQ(frames, 2);
  EXPECT_FALSE(receiver.linkFailed());
}

}  // namespace
