#pragma once

#include "app/present_policy.h"
#include "platform/socket_layer.h"
#include "viewer/window_service.h"

// Between refreshes the window events are still served this often: the
// image windows keep only the last of the keys that arrive between two
// services.
const int kServiceIntervalMs = 10;
const int kStopPauseMs = 100;

// Frames processed and frames shown since the start, for the figures.
struct LoopCounts {
  long long processed = 0;
  long long presented = 0;
};
extern LoopCounts loopCounts;

enum WaitOutcome { kFrameArrived, kRunEnded, kLinkBroken };

// Serves the windows until a whole frame is in, the run is ended (Q, the
// interrupt, a closed window) or the link fails ("recv failed: %d").
WaitOutcome waitForFrameOrEnd(SOCKET s);
// Decode, undistort, colour, and record while recording.
void processFrame();
// Shows the images, redraws the cloud and serves the windows once.
void presentFrame();
// The viewer's "Point Cloud" window: its frame images' points, its keys;
// closing it ends the run.
void createViewerPointCloud(int *argc, char **argv);
// One pass over the pending window events (serviceWindowEvents): a closed
// window ends the run.
void serviceWindows();
// Every frame is processed in arrival order; `present` shows one when
// presentDue says so (presentFrame in the viewer; the benchmark adds a
// refresh cost of its own).
void runFrameLoop(SOCKET s, void (*present)());
