// One live link to a sensor, whole: its socket, the frame being put
// together and the bytes of the last whole one, the time-outs, and the
// arrival figures. The viewer holds one (through the process-wide frame
// receiver); rangeview-record and the Python module hold as many as they
// like, each with nothing shared.
#pragma once

#include "device/arrival_figures.h"
#include "device/frame_receiver.h"
#include "platform/socket_layer.h"

struct SensorLink {
  SOCKET socket = INVALID_SOCKET;
  FrameBuffers buffers;
  FrameReceiver receiver = receiverInto(buffers);
  ArrivalFigures figures;
  bool nextWasQueued = false;  // the next frame was whole on the link already
};

// Starts assembling frames on `link.socket`, silent from nowMs on.
void startSensorLink(SensorLink &link, long long nowMs);
// The queued bytes of the current frame, without blocking (see
// takeQueuedFrameBytes).
FrameProgress takeLinkFrame(SensorLink &link, long long nowMs);
// A whole frame was taken at `atUs`: its arrival is noted (queued when it
// was whole on the link before the last one was done), and the next bytes
// start a new frame. Call after using the frame's bytes.
void finishLinkFrame(SensorLink &link, long long atUs);
// The same in two steps, for an owner that counts a frame before using it:
// the frames the link probably lost just before it (see noteArrival).
long long noteLinkArrival(SensorLink &link, long long atUs, long long waitedUs = 0);
void beginNextLinkFrame(SensorLink &link);
