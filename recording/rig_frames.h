// A rig's recordings in step: rig frame k is the first recording's frame k
// and, of each other, its frame of the same moment: the nearest in time
// when both timed their frames (on the clock they share, as the sensors of
// one store do), the same frame number otherwise.
#pragma once

#include <cstdint>
#include <vector>

// Each recording as the caller holds it: its times are the caller's.
struct RigMember {
  const std::vector<int64_t> *times = nullptr;  // microseconds after originUtcUs, increasing; null or empty: untimed
  int64_t originUtcUs = 0;
  long frames = 0;
  double gapUs = 0;  // its median gap, medianGapUs(times)
};

struct RigPick {
  long frame = -1;       // -1: no frame of that moment
  int64_t apartUs = 0;   // how far its time lies from the first recording's frame's
};

// Each member's frame for rig frame `k` (a frame of members[0]). A timed
// member's nearest frame further than its median gap away (the first
// recording's, when it has a single frame) is none.
std::vector<RigPick> rigFrame(const std::vector<RigMember> &members, long k);

// The median gap between a recording's times; 0 with fewer than two.
double medianGapUs(const std::vector<int64_t> &times);
