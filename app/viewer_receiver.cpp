// The viewer's receiver, in a file apart from its buffers: a program that
// reads the buffers alone does not link the link's sockets.
#include "app/receive_blocks.h"

namespace {

// A frame's 3-byte trailer lands in replyBytes.
FrameReceiver viewerReceiver = {distanceBlock, amplitudeBlock, replyBytes};

}  // namespace

void startFrameReceiver(long long nowMs) { startFrameReceiver(viewerReceiver, nowMs); }
FrameProgress takeQueuedFrameBytes(SOCKET s, long long nowMs) { return takeQueuedFrameBytes(viewerReceiver, s, nowMs); }
void beginNextFrame() { beginNextFrame(viewerReceiver); }
