/*
 * Decides, frame by frame, whether the loop refreshes the windows, using the last refresh's times.
 */
#include "app/present_policy.h"

bool presentDue(bool newerFrameWaiting, long long nowMs, const RefreshTimes &last) {
  if (!newerFrameWaiting) return true;
  const long long cost = last.endedAtMs - last.startedAtMs;
  return nowMs - last.startedAtMs >= kPresentIntervalMs && nowMs - last.endedAtMs >= cost;
}
