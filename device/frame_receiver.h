// Puts frames together from whatever bytes the link has queued, without
// ever blocking, so the frame loop can serve the windows while a frame is
// on its way. The bytes land in distanceBlock, amplitudeBlock and
// replyBytes, in wire order, exactly as receiveAll would put them.
#pragma once

#include "device/socket_layer.h"

enum FrameProgress { kFrameIncomplete, kFrameComplete, kLinkFailed };

// Forgets any partial frame and any failure; the link counts as silent
// from nowMs on.
void startFrameReceiver(long long nowMs);
// Takes the queued bytes of the current frame, never bytes of the next.
// kLinkFailed, after printing "recv failed: %d", when the peer closed, the
// link failed, nothing arrived for kReceiveTimeoutMs, or the frame is still
// incomplete kReceiveTimeoutMs after its first byte. A failure in the
// trailer still completes the frame, whose two blocks are whole; the
// failure is then reported by the next call. Once failed, it stays failed.
FrameProgress takeQueuedFrameBytes(SOCKET s, long long nowMs);
// The complete frame has been used: the next bytes start a new frame.
void beginNextFrame();
