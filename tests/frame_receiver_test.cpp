/*
 * Tests the frame receiver over a loopback socket pair. The fixture builds two frames of patterned
 * bytes, the sensor side sends slices of them, and `takeQueuedFrameBytes` is called at chosen
 * millisecond times with stdout captured, so each test checks both the progress returned and
 * anything printed. A taken frame fills `distanceBlock`, `amplitudeBlock` and `replyBytes` in that
 * order. Until `beginNextFrame` is called, the same complete frame is reported again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/receive_blocks.h"
#include "device/frame_receiver.h"
#include "device/protocol.h"
#include "tests/loopback_pair.h"

namespace {

struct FrameLink : LoopbackPair {
  std::vector<unsigned char> frames;  // two frames of distinct bytes

  void SetUp() override {
    LoopbackPair::SetUp();
    frames.resize(2 * kFrameBytes);
    // `i * 7` alone repeats every 256 bytes; the `i / 509` term breaks that repetition, so most
    // bytes copied from a wrong offset show up as a mismatch.
    for (size_t i = 0; i < frames.size(); i++) frames[i] = (unsigned char)(i * 7 + i / 509);
    startFrameReceiver(0);
  }
  void send(size_t from, size_t length) { sensorSends(frames.data() + from, (int)length); }
  // Calls the receiver with stdout captured; returns what it printed.
  std::string take(long long nowMs, FrameProgress expected) {
    testing::internal::CaptureStdout();
    const FrameProgress got = takeQueuedFrameBytes(viewer, nowMs);
    // Without the flush, buffered output could miss the capture.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, expected) << "at " << nowMs << " ms";
    return out;
  }
  bool holdsFrame(size_t from) {
    return memcmp(distanceBlock, frames.data() + from, kBlockBytes) == 0 &&
           memcmp(amplitudeBlock, frames.data() + from + kBlockBytes, kBlockBytes) == 0 &&
           memcmp(replyBytes, frames.data() + from + 2 * kBlockBytes, kTrailerBytes) == 0;
  }
};

TEST_F(FrameLink, PiecesAcrossTheBlocksMakeOneFrameAndTheNextFrameStaysQueued) {
  // Pieces end inside the distance block, on the block boundary, inside the
  // trailer, and then run on into the next frame.
  const size_t cuts[] = {1, 9000, (size_t)kBlockBytes, (size_t)2 * kBlockBytes + 1, (size_t)kFrameBytes + 100};
  size_t sent = 0;
  for (size_t cut : cuts) {
    send(sent, cut - sent);
    sent = cut;
    // Each cut is a running end offset, so only the last one, `kFrameBytes + 100`, completes a
    // frame.
    EXPECT_EQ(take(10, cut >= (size_t)kFrameBytes ? kFrameComplete : kFrameIncomplete), "");
  }
  EXPECT_TRUE(holdsFrame(0));
  // 100 bytes of the second frame wait until the next frame is begun.
  EXPECT_EQ(bytesQueued(viewer), 100);  // the next frame's first bytes were not taken
  EXPECT_EQ(take(20, kFrameComplete), "");  // asked again, still the same whole frame
  beginNextFrame();
  send(sent, frames.size() - sent);
  EXPECT_EQ(take(30, kFrameComplete), "");
  EXPECT_TRUE(holdsFrame(kFrameBytes));
}

TEST_F(FrameLink, SilenceAndTricklingTimeOutAfterFiveSeconds) {
  const struct {
    const char *name;
    std::vector<std::pair<long long, size_t>> bytesAt;  // (time, bytes sent just before it)
    long long lastCall;
    FrameProgress last;
  } cases[] = {
      {"silent from the start", {}, 5000, kLinkFailed},
      {"silent, not yet", {}, 4999, kFrameIncomplete},
      {"silent after a frame's first bytes", {{1000, 10}}, 6000, kLinkFailed},
      {"a byte a second", {{0, 1}, {1000, 1}, {2000, 1}, {3000, 1}, {4000, 1}}, 5000, kLinkFailed},
      {"two bytes four seconds apart, not yet five since the first", {{0, 1}, {4000, 1}}, 4999, kFrameIncomplete},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // Resetting the fixture gives each case fresh sockets and fresh receiver state.
    SetUp();
    size_t sent = 0;
    for (const auto &step : c.bytesAt) {
      send(sent, step.second);
      sent += step.second;
      EXPECT_EQ(take(step.first, kFrameIncomplete), "");
    }
    // The cases show the five seconds count from the frame's start, not from the last byte: a byte
    // each second still fails at 5000 ms.
    setReceiveTimedOut();
    const std::string timedOut = "recv failed: " + std::to_string(WSAGetLastError()) + "\n";
    const std::string out = take(c.lastCall, c.last);
    EXPECT_EQ(out, c.last == kLinkFailed ? timedOut : "");
  }
}

TEST_F(FrameLink, CloseMidBlockFailsOnceAndStaysFailed) {
  send(0, 5000);
  closeSensor();
  EXPECT_EQ(take(10, kLinkFailed), "recv failed: 0\n");  // a clean close is no error
  // The 5000 bytes received before the close stay in `distanceBlock`.
  EXPECT_EQ(0, memcmp(distanceBlock, frames.data(), 5000));
  EXPECT_EQ(take(20, kLinkFailed), "");  // reported once
}

TEST_F(FrameLink, CloseInTheTrailerStillCompletesTheFrame) {
  send(0, 2 * kBlockBytes + 1);
  closeSensor();
  // One trailer byte arrived before the close, and the frame still counts as complete.
  EXPECT_EQ(take(10, kFrameComplete), "recv failed: 0\n");
  EXPECT_EQ(take(11, kFrameComplete), "");
  beginNextFrame();
  // The close was already printed, so this failure prints nothing.
  EXPECT_EQ(take(12, kLinkFailed), "");
}

}  // namespace
