#include "device/frame_receiver.h"

#include "device/protocol.h"
#include "device/transport.h"

namespace {

struct FrameReceiver {
  int received = 0;          // bytes of the current frame, 0 to kFrameBytes
  long long lastByteAt = 0;  // ms, when the link last gave a byte
  long long frameStartAt = 0;
  bool failed = false;
};

FrameReceiver receiver;

// Where the frame's byte at `offset` goes, and how many bytes of that
// buffer are still missing.
char *frameDestination(int offset, int *missing) {
  if (offset < kBlockBytes) {
    *missing = kBlockBytes - offset;
    return (char *)distanceBlock + offset;
  }
  if (offset < 2 * kBlockBytes) {
    *missing = 2 * kBlockBytes - offset;
    return (char *)amplitudeBlock + offset - kBlockBytes;
  }
  *missing = kFrameBytes - offset;
  return (char *)replyBytes + offset - 2 * kBlockBytes;
}

FrameProgress failLink() {
  printReceiveFailure();
  receiver.failed = true;
  return receiver.received >= 2 * kBlockBytes ? kFrameComplete : kLinkFailed;
}

}  // namespace

void startFrameReceiver(long long nowMs) {
  receiver = FrameReceiver();
  receiver.lastByteAt = nowMs;
}

FrameProgress takeQueuedFrameBytes(SOCKET s, long long nowMs) {
  if (receiver.failed) return receiver.received >= 2 * kBlockBytes ? kFrameComplete : kLinkFailed;
  while (receiver.received < kFrameBytes) {
    const int queued = bytesQueued(s);
    if (queued < 0) return failLink();
    // Nothing queued and not readable: the link is fine and quiet. Readable
    // with nothing queued: the receive reports a close or an error at once.
    if (queued == 0 && waitReadable(s, 0) == 0) break;
    int missing;
    char *destination = frameDestination(receiver.received, &missing);
    const int wanted = queued > 0 && queued < missing ? queued : missing;
    const int result = receiveSome(s, destination, wanted);
    if (result <= 0) return failLink();
    if (receiver.received == 0) receiver.frameStartAt = nowMs;
    receiver.received += result;
    receiver.lastByteAt = nowMs;
  }
  if (receiver.received == kFrameBytes) return kFrameComplete;
  const bool silent = nowMs - receiver.lastByteAt >= kReceiveTimeoutMs;
  const bool trickling = receiver.received > 0 && nowMs - receiver.frameStartAt >= kReceiveTimeoutMs;
  if (silent || trickling) {
    setReceiveTimedOut();
    return failLink();
  }
  return kFrameIncomplete;
}

void beginNextFrame() { receiver.received = 0; }
