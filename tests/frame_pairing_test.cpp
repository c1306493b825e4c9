#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording/frame_pairing.h"
#include "recording/rig_frames.h"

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

// A rig's frames: the first recording's, each other's nearest within its
// median gap, by number where either is untimed.
TEST(RigFrames, EachMembersFrameOfTheFirstsMoment) {
  const int64_t origin = 1700000000000000;
  const std::vector<int64_t> lead = {0, 25000, 50000, 75000, 100000};  // 40 frames/s
  const std::vector<int64_t> fast = {1000, 17667, 34333, 51000};      // 60 frames/s, ends early
  const std::vector<int64_t> gappy = {0, 20000, 40000, 140000};        // a hole after 40 ms
  std::vector<RigMember> members(4);
  members[0] = {&lead, origin, 5, medianGapUs(lead)};
  members[1] = {&fast, origin, 4, medianGapUs(fast)};
  members[2] = {&gappy, origin, 4, medianGapUs(gappy)};
  members[3] = {nullptr, origin, 3, 0};  // text: by number
  EXPECT_EQ(medianGapUs(fast), 16667);
  EXPECT_EQ(medianGapUs({0, 10, 30, 60, 100}), 25);  // an even count: the middle two's mean
  EXPECT_EQ(medianGapUs({5}), 0);
  // 75000: fast's last (51000) and gappy's nearest (40000) lie further than their gaps; text has 3 frames.
  const std::vector<long> want[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 3, 2, 2}, {3, -1, -1, -1}, {4, -1, -1, -1}};
  for (long k = 0; k < 5; k++) {
    const std::vector<RigPick> picks = rigFrame(members, k);
    std::vector<long> frames;
    for (const RigPick &pick : picks) frames.push_back(pick.frame);
    EXPECT_EQ(frames, want[k]) << "rig frame " << k;
  }
  EXPECT_EQ(rigFrame(members, 5)[0].frame, -1);  // past the first's frames: none
}
