// The viewer's receive buffers: the frame the link put together last, from
// which the pipeline and the recorder take it, and the sensor's reply to the
// ROI command; and the viewer's receiver that fills them.
#pragma once

#include "device/frame_receiver.h"
#include "device/protocol.h"

extern unsigned char distanceBlock[kBlockBytes];
extern unsigned char amplitudeBlock[kBlockBytes];
extern unsigned char replyBytes[kRoiReplyBytes];

// The receiver into these buffers (see FrameReceiver).
void startFrameReceiver(long long nowMs);
FrameProgress takeQueuedFrameBytes(SOCKET s, long long nowMs);
void beginNextFrame();
