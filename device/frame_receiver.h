// Puts frames together from whatever bytes the link has queued, without
// ever blocking, so the owner can serve windows, or Python's signals, while
// a frame is on its way. A FrameReceiver is one link's: the bytes land in
// its `distance`, `amplitude` and `trailer` buffers, in wire order, exactly
// as receiveAll would put them.
#pragma once

#include "device/protocol.h"
#include "platform/socket_layer.h"

enum FrameProgress { kFrameIncomplete, kFrameComplete, kLinkFailed };

struct FrameReceiver {
  unsigned char *distance, *amplitude, *trailer;  // kBlockBytes, kBlockBytes, kTrailerBytes
  bool printFailures = true;  // "recv failed: %d" on stdout, as the viewer says it
  int received = 0;           // bytes of the current frame, 0 to kFrameBytes
  long long lastByteAt = 0;   // ms, when the link last gave a byte
  long long frameStartAt = 0;
  bool failed = false;
  int failureCode = 0;        // the socket library's code of the failure; 0: the peer closed
};

// The bytes of one frame, for a receiver of its own.
struct FrameBuffers {
  unsigned char distance[kBlockBytes];
  unsigned char amplitude[kBlockBytes];
  unsigned char trailer[kTrailerBytes];
};
FrameReceiver receiverInto(FrameBuffers &buffers);

// Forgets any partial frame and any failure; the link counts as silent
// from nowMs on.
void startFrameReceiver(FrameReceiver &receiver, long long nowMs);
// Takes the queued bytes of the current frame, never bytes of the next.
// kLinkFailed, with failureCode set (and "recv failed: %d" printed when
// asked), when the peer closed, the link failed, nothing arrived for
// kReceiveTimeoutMs, or the frame is still incomplete kReceiveTimeoutMs
// after its first byte. A failure in the trailer still completes the frame,
// whose two blocks are whole; the failure is then reported by the next
// call. Once failed, it stays failed.
FrameProgress takeQueuedFrameBytes(FrameReceiver &receiver, SOCKET s, long long nowMs);
// The complete frame has been used: the next bytes start a new frame.
void beginNextFrame(FrameReceiver &receiver);
