// When the frame loop shows a frame. Every frame is processed and recorded;
// showing is what gives way, whatever one refresh costs: a frame is shown
// when no newer whole frame is waiting, or, under a flood of frames, when
// the windows would otherwise go stale. Stale means the last refresh began
// kPresentIntervalMs ago or more and at least as long ago ended as it took,
// so refreshing never takes more than half the time while frames wait.
#pragma once

const long long kPresentIntervalMs = 40;

struct RefreshTimes {
  long long startedAtMs = -1000000;  // the last refresh
  long long endedAtMs = -1000000;
};

bool presentDue(bool newerFrameWaiting, long long nowMs, const RefreshTimes &last);
