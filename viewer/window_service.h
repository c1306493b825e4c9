// The windows' one service, and the pace of it while nothing happens, for
// every program that shows them.
#pragma once

#include <algorithm>

// While nothing happens the windows are served every kIdleStepMs at first,
// so keys, clicks and repaints act at once, then less and less often, up to
// kIdleLongestStepMs, so an idle program wakes the machine seldom; anything
// that happens brings the short step back.
const int kIdleStepMs = 5;
const int kIdleLongestStepMs = 45;
inline int nextIdleStepMs(int stepMs, bool somethingHappened) {
  return somethingHappened ? kIdleStepMs : std::min(2 * stepMs, kIdleLongestStepMs);
}

struct ServedWindows {
  bool keyArrived = false;  // a key came in any window
  bool windowGone = false;  // an image window was closed, or a watched window destroyed: end as Q does
};

// One pass over the pending window events: the keys typed in the image
// windows, each to `takeKey` in the order typed (before freeglut's pump
// takes them), freeglut's events, then the image toolkit's. When
// `runEventsAtOnce` is given and runs the toolkit's events itself (true),
// the toolkit's own wait, a millisecond a call, is skipped.
ServedWindows serviceWindowEvents(void (*takeKey)(int code), bool (*runEventsAtOnce)());
