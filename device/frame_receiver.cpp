/*
 * Fills a FrameReceiver's three buffers in wire order from whatever bytes the socket has queued,
 * never asking for more than it holds or than the current frame lacks. A failure sets `failed`,
 * which makes every later call repeat the same outcome until startFrameReceiver resets it.
 */
#include "device/frame_receiver.h"

#include <cstdio>

#include "device/transport.h"

namespace {

// Where the frame's byte at `offset` goes, and how many bytes of that
// buffer are still missing.
char *frameDestination(FrameReceiver &receiver, int offset, int *missing) {
  // Offset kBlockBytes + 10, for example, lands at amplitude[10] with kBlockBytes - 10 bytes still
  // missing there.
  if (offset < kBlockBytes) {
    *missing = kBlockBytes - offset;
    return (char *)receiver.distance + offset;
  }
  if (offset < 2 * kBlockBytes) {
    *missing = 2 * kBlockBytes - offset;
    return (char *)receiver.amplitude + offset - kBlockBytes;
  }
  *missing = kFrameBytes - offset;
  return (char *)receiver.trailer + offset - 2 * kBlockBytes;
}

FrameProgress outcome(const FrameReceiver &receiver) {
  // A failure after both blocks are whole still yields a complete frame; only its trailer may be
  // partial.
  return receiver.received >= 2 * kBlockBytes ? kFrameComplete : kLinkFailed;
}

FrameProgress failLink(FrameReceiver &receiver) {
  if (receiver.printFailures) {
    printReceiveFailure();
    receiver.failureCode = receiveFailureCode();
  } else {
    receiver.failureCode = WSAGetLastError();
  }
  receiver.failed = true;
  return outcome(receiver);
}

}  // namespace

FrameReceiver receiverInto(FrameBuffers &buffers) {
  FrameReceiver receiver = {buffers.distance, buffers.amplitude, buffers.trailer};
  return receiver;
}

void startFrameReceiver(FrameReceiver &receiver, long long nowMs) {
  receiver.received = 0;
  receiver.frameStartAt = 0;
  receiver.failed = false;
  receiver.failureCode = 0;
  receiver.lastByteAt = nowMs;
}

FrameProgress takeQueuedFrameBytes(FrameReceiver &receiver, SOCKET s, long long nowMs) {
  if (receiver.failed) return outcome(receiver);
  while (receiver.received < kFrameBytes) {
    const int queued = bytesQueued(s);
    if (queued < 0) return failLink(receiver);
    // Nothing queued and not readable: the link is fine and quiet. Readable
    // with nothing queued: the receive reports a close or an error at once.
    if (queued == 0 && waitReadable(s, 0) == 0) break;
    int missing;
    char *destination = frameDestination(receiver, receiver.received, &missing);
    // Capping at `missing` keeps the next frame's bytes on the socket; with nothing queued but
    // readable, it asks for `missing`, and the receive reports the close or error.
    const int wanted = queued > 0 && queued < missing ? queued : missing;
    const int result = receiveSome(s, destination, wanted);
    if (result <= 0) return failLink(receiver);
    if (receiver.received == 0) receiver.frameStartAt = nowMs;
    receiver.received += result;
    receiver.lastByteAt = nowMs;
  }
  if (receiver.received == kFrameBytes) return kFrameComplete;
  const bool silent = nowMs - receiver.lastByteAt >= kReceiveTimeoutMs;
  // Measured from the frame's first byte, so a slow trickle fails even though bytes keep coming.
  const bool trickling = receiver.received > 0 && nowMs - receiver.frameStartAt >= kReceiveTimeoutMs;
  if (silent || trickling) {
    setReceiveTimedOut();
    return failLink(receiver);
  }
  return kFrameIncomplete;
}

// Keeps lastByteAt and any failure; only the byte count restarts.
void beginNextFrame(FrameReceiver &receiver) { receiver.received = 0; }
