#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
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
  const char *name;
  std::function<double(int)> gapMs;  // the gap before frame n+1
  int frames;
  long long lost;
  long long tolerance;
};

class LossRule : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossRule, CountsWhatTheTimesTell) {
  const LossCase &c = GetParam();
  LossCounter counter;
  long long sum = 0;
  for (int n = 0; n < c.frames - 1; n++) sum += countLostBefore(counter, c.gapMs(n));
  EXPECT_EQ(sum, counter.lost);
  EXPECT_LE(std::llabs(sum - c.lost), c.tolerance) << sum;
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LossRule,
    ::testing::Values(
        LossCase{"steady", [](int) { return 10.0; }, 200, 0, 0},
        // Each frame arrives up to 3 ms off the sensor's schedule, the next one as it happens to.
        LossCase{"jitter", [](int n) { return 10.0 + 3 * std::sin(n * 2.1 + 2.1) - 3 * std::sin(n * 2.1); }, 200, 0,
                 1},
        // A frame late by 0.7 periods, the next early by as much: nothing lost over the run.
        LossCase{"late_then_early", [](int n) { return n % 10 == 3 ? 17.0 : n % 10 == 4 ? 3.0 : 10.0; }, 200, 0, 1},
        LossCase{"every_fifth_missing", [](int n) { return n % 4 == 3 ? 20.0 : 10.0; }, 201, 50, 0},
        // The first 20 gaps hold 5 lost frames: told together once the period is known.
        LossCase{"losses_while_warming_up", [](int n) { return n < 20 && n % 4 == 3 ? 20.0 : 10.0; }, 100, 5, 0},
        LossCase{"bursts_of_five", [](int n) { return n % 5 == 4 ? 250.0 : 0.05; }, 500, 0, 0},
        // Bursts, then the sensor stalls for 4 s: 80 periods of 50 ms, 79 frames lost in it.
        LossCase{"bursts_then_a_stall", [](int n) { return n == 300 ? 4000.0 : n % 5 == 4 ? 250.0 : 0.05; }, 500,
                 79, 1},
        LossCase{"a_stall_in_a_steady_stream", [](int n) { return n == 100 ? 1000.0 : 10.0; }, 200, 99, 0}),
    [](const ::testing::TestParamInfo<LossCase> &info) { return std::string(info.param.name); });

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
