/*
 * Drives the viewer's socket helpers sendAll, receiveAll and closeAfterPeer over a connected
 * loopback pair, with the viewer on one end and the sensor on the other. The socketFaults hooks
 * cap how many bytes a send takes, fail a chosen call and count calls, and they are cleared before
 * each test. Captured standard output checks the failure messages the helpers print. The Protocol
 * tests pin the command texts and the byte order of samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/protocol.h"
#include "device/transport.h"
#include "tests/fault_socket_layer.h"
#include "tests/loopback_pair.h"

namespace {

// Clears faults and counters only after the pair is connected, so calls made while setting up are
// not counted.
struct SocketPair : LoopbackPair {
  void SetUp() override {
    LoopbackPair::SetUp();
    socketFaults = SocketFaults();
  }
};

std::vector<char> pattern(size_t size) {
  std::vector<char> bytes(size);
  // Neighbouring bytes differ, so a lost, doubled or reordered piece breaks the comparison; i = 2
  // gives 62, and i = 251 gives 7782, whose low byte 102 is kept.
  for (size_t i = 0; i < size; i++) bytes[i] = (char)(i * 31 + i / 251);
  return bytes;
}

TEST_F(SocketPair, SendAcceptedInPartsDeliversEveryByteOnceInOrder) {
  socketFaults.maxSendBytes = 7;
  const std::vector<char> data = pattern(1000);
  std::vector<char> received;
  // Reads at the same time so the sender is not left waiting on a full socket buffer; it stops at
  // the first close or error.
  std::thread reader([&] {
    char piece[1000];
    while (received.size() < data.size()) {
      const int n = platformReceiveSome(sensor, piece, sizeof(piece));
      if (n <= 0) break;
      received.insert(received.end(), piece, piece + n);
    }
  });
  EXPECT_TRUE(sendAll(viewer, data.data(), (int)data.size()));
  reader.join();
  EXPECT_EQ(socketFaults.sendCalls, 143);  // 142 pieces of 7 bytes and one of 6
  EXPECT_TRUE(received == data);
}

TEST_F(SocketPair, BlockInManySmallPiecesIsPutTogetherInOrder) {
  const std::vector<char> data = pattern(kBlockBytes);
  std::thread writer([&] {
    for (size_t i = 0; i < data.size(); i += 97) {
      ASSERT_GT(platformSendSome(sensor, data.data() + i, (int)std::min<size_t>(97, data.size() - i)), 0);
      // A pause every 20 pieces means receiveAll finds only part of the block waiting, so it needs
      // more than one receive.
      if (i % (97 * 20) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<char> block(kBlockBytes);
  EXPECT_TRUE(receiveAll(viewer, block.data(), kBlockBytes));
  writer.join();
  EXPECT_GT(socketFaults.receiveCalls, 1);
  EXPECT_TRUE(block == data);
}

TEST_F(SocketPair, BytesBeyondTheRequestStayForTheNextReceive) {
  sensorSends("abcdefghij", 10);
  char first[4] = {}, second[6] = {};
  ASSERT_TRUE(receiveAll(viewer, first, 4));
  ASSERT_TRUE(receiveAll(viewer, second, 6));
  EXPECT_EQ(std::string(first, 4), "abcd");
  EXPECT_EQ(std::string(second, 6), "efghij");
}

TEST_F(SocketPair, PeerClosingMidReceiveFailsAndKeepsTheEarlierBytes) {
  sensorSends("12345", 5);
  closeSensor();
  char buffer[12];
  std::memset(buffer, '.', sizeof(buffer));
  testing::internal::CaptureStdout();
  const bool ok = receiveAll(viewer, buffer, 10);
  // Flushes printf's buffer before the capture ends, so the message is part of it.
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(std::string(buffer, 12), "12345.......");
  EXPECT_EQ(out, "recv failed: 0\n");  // a clean close is no error
}

TEST_F(SocketPair, SendErrorFailsAtOnceWithoutRetry) {
  // The first send call fails, and the expected message carries WSAECONNRESET.
  socketFaults.failSendCall = 1;
  testing::internal::CaptureStdout();
  const bool ok = sendAll(viewer, kStopCommand, kCommandLength);
  fflush(stdout);
  EXPECT_FALSE(ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "send failed: " + std::to_string(WSAECONNRESET) + "\n");
  EXPECT_EQ(socketFaults.sendCalls, 1);
}

TEST_F(SocketPair, SendToAClosedPeerFailsWithoutEndingTheProcess) {
  closeSensor();
  // The first send may still be taken; the peer's reset fails a later one,
  // which must not raise SIGPIPE.
  testing::internal::CaptureStdout();
  bool ok = true;
  // Up to 20 tries 10 ms apart give the reset time to reach the viewer; the loop ends at the first
  // failure.
  for (int i = 0; i < 20 && ok; i++) {
    ok = sendAll(viewer, kStopCommand, kCommandLength);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fflush(stdout);
  EXPECT_FALSE(ok);
  // Only the prefix is checked, since the error code depends on the platform.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("send failed: ", 0), 0u);
}

TEST_F(SocketPair, ReceiveTimesOutOnASilentPeerWithThePlatformsCode) {
  setViewerReceiveTimeout(200);
  setReceiveTimedOut();
  // The code is read after setReceiveTimedOut and before the receive, and receiveAll must print
  // that same code.
  const std::string expected = "recv failed: " + std::to_string(WSAGetLastError()) + "\n";
  char buffer[4];
  testing::internal::CaptureStdout();
  const bool ok = receiveAll(viewer, buffer, 4);
  fflush(stdout);
  EXPECT_FALSE(ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(Protocol, CommandsAreTheirTextPaddedWithSpacesToFiftyBytes) {
  const struct { const char *command; const char *text; } cases[] = {
      {kRoiCommand, "roi 0 0 3"},
      {kStartCommand, "getDistanceAndAmplitudeSorted"},
      {kStopCommand, "join"},
      {kDisconnectCommand, "disconnect"},
  };
  for (const auto &c : cases) {
    std::string expected = c.text;
    // join has 4 characters, so 46 spaces follow; the byte after the 50 must be the terminating
    // zero.
    expected.append(kCommandLength - expected.size(), ' ');
    EXPECT_EQ(std::string(c.command, kCommandLength), expected);
    EXPECT_EQ(c.command[kCommandLength], '\0');
  }
}

TEST(Protocol, SamplesAreLittleEndian) {
  unsigned char block[4] = {0x2C, 0x01, 0xFF, 0xFF};
  // Bytes 0x2C, 0x01 read low byte first give 0x012C, which is 300.
  EXPECT_EQ(blockSample(block, 0, 0), 300);
  EXPECT_EQ(blockSample(block, 0, 1), 65535);
  EXPECT_EQ(kFrameBytes, 30723);
}

}  // namespace

namespace {

// A sensor that goes on streaming for a while after the disconnect command,
// then closes: the viewer's end reads and drops what comes for as long as
// that takes (up to its limit), so the sensor sees an orderly close, never
// a reset that could cost it the disconnect it has not yet processed.
TEST_F(SocketPair, CloseAfterPeerWaitsInClockTimeWhileThePeerStillSends) {
  bool sendFailed = false, sawReset = false, sawClose = false;
  std::thread sensorSide([&] {
    const std::vector<char> chunk = pattern(1024);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Streams 1 KiB about every millisecond for 50 ms, then reads one byte: 0 means the viewer
    // closed in order, negative means a reset.
    while (std::chrono::steady_clock::now() < until) {
      if (platformSendSome(sensor, chunk.data(), (int)chunk.size()) <= 0) sendFailed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char byte;
    const int n = platformReceiveSome(sensor, &byte, 1);  // the viewer's end of sending
    sawClose = n == 0;
    sawReset = n < 0;
    closesocket(sensor);
    sensor = INVALID_SOCKET;
  });
  closeAfterPeer(viewer, 300);
  // closeAfterPeer has closed the viewer's end, so its handle is cleared.
  viewer = INVALID_SOCKET;
  sensorSide.join();
  EXPECT_FALSE(sendFailed) << "the sensor's sends failed: the link was reset";
  EXPECT_FALSE(sawReset);
  EXPECT_TRUE(sawClose);
}

}  // namespace
