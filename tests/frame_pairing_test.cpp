#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording/frame_pairing.h"

// Two sensors recorded together pair on their shared clock, whatever each
// store's origin; recordings made apart pair from their first frames.
TEST(FramePairing, NearestInTimeOnTheClockTheyShare) {
  const std::vector<int64_t> a = {0, 16667, 33333, 50000, 66667};  // 60 frames/s from its origin
  const std::vector<int64_t> b = {0, 33334, 66667};                 // 30 frames/s
  const int64_t origin = 1700000000000000;
  const struct {
    const char *what;
    int64_t bOrigin;
    long frameA, want;
    int64_t apartUs;  // how far B's frame lies from A's in time
  } cases[] = {
      {"same origin", origin, 1, 0, 16667},           // 16667 is as near 0 as 33334: the earlier
      {"same origin, later", origin, 3, 1, 16666},    // 50000: 33334 nearer than 66667 by 1
      {"B began 20 ms later", origin + 20000, 2, 0, 13333},  // 33333 - 20000 = 13333 on B's clock
      {"B began 20 ms later, A's last", origin + 20000, 4, 1, 13333},  // 46667 on B's clock
      {"before B's first", origin + 60000, 0, 0, 60000},
      {"after B's last", origin - 60000, 4, 2, 60000},
      {"recorded an hour apart: from each first frame", origin + 3600000000LL, 3, 1, 16666},
  };
  for (const auto &c : cases) {
    const TimePairing paired = pairInTime(a, origin, c.frameA, b, c.bOrigin);
    EXPECT_EQ(paired.frame, c.want) << c.what;
    EXPECT_EQ(paired.apartUs, c.apartUs) << c.what;
  }
}
