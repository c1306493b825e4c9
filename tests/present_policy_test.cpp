#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app/present_policy.h"

namespace {

// The frame loop against a steady sensor, in simulated microseconds: frames
// arrive every `periodUs` until `lastFrame`, each takes `processUs` to
// process, and a refresh takes `refreshUs`.
struct Timeline {
  long long periodUs, processUs, refreshUs;
  int lastFrame;
  int mostQueued = 0;       // frames whole and waiting, at the worst
  int lastShown = -1;
  long long lastShownEndUs = 0;
  long refreshes = 0;
  long long endUs = 0;

  void run() {
    RefreshTimes last;
    long long now = 0;
    int next = 0;  // the next frame to arrive
    std::deque<int> queued;
    auto arrive = [&] {
      for (; next <= lastFrame && next * periodUs <= now; next++) queued.push_back(next);
      mostQueued = std::max(mostQueued, (int)queued.size());
    };
    while (next <= lastFrame || !queued.empty()) {
      arrive();
      if (queued.empty()) {
        now = next * periodUs;  // waits for the frame
        continue;
      }
      const int frame = queued.front();
      queued.pop_front();
      now += processUs;
      arrive();
      if (presentDue(!queued.empty(), now / 1000, last)) {
        last.startedAtMs = now / 1000;
        now += refreshUs;
        last.endedAtMs = now / 1000;
        lastShown = frame;
        lastShownEndUs = now;
        refreshes++;
      }
    }
    endUs = now;
  }
};

// Whatever a refresh costs, the loop stays within about one refresh of the
// sensor, and the last frame is on screen within one refresh after the
// stream stops (the refresh under way, then the one that shows it).
TEST(PresentPolicy, ShowingGivesWayToAnyRefreshCost) {
  for (const long long refreshMs : {1, 5, 20, 50, 100, 300, 1000}) {
    for (const long long periodUs : {16667LL, 4000LL, 1000LL}) {
      Timeline t{periodUs, 300, refreshMs * 1000, 2000};
      t.run();
      const int oneRefresh = (int)(refreshMs * 1000 / periodUs) + 1;
      EXPECT_LE(t.mostQueued, oneRefresh + 2) << refreshMs << " ms a refresh, a frame every " << periodUs << " us";
      EXPECT_EQ(t.lastShown, 2000) << refreshMs << " ms, " << periodUs << " us";
      EXPECT_LE(t.lastShownEndUs, 2000 * periodUs + 2 * refreshMs * 1000 + 2 * 300 + 1000)
          << refreshMs << " ms, " << periodUs << " us";
    }
  }
}

// A flood the loop can only just process: the windows still refresh, at
// most 25 times a second and never more than half the time.
TEST(PresentPolicy, AFloodStillRefreshesWithoutStarvingTheProcessing) {
  for (const long long refreshMs : {5, 50}) {
    Timeline t{300, 300, refreshMs * 1000, 20000};  // 6 s of frames, processed as fast as they come
    t.run();
    const double seconds = t.endUs / 1e6;
    EXPECT_GE(t.refreshes / seconds, 2) << refreshMs;
    EXPECT_LE(t.refreshes / seconds, 25.5) << refreshMs;
    EXPECT_LE(t.refreshes * refreshMs / 1000.0, seconds / 2 + refreshMs / 1000.0)
        << "refreshing took over half the time";
  }
}

}  // namespace
