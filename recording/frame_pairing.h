// Which frame of a second recording goes with a frame of the first when
// both timed their frames: the nearest in time.
#pragma once

#include <cstdint>
#include <vector>

// Times in microseconds after each recording's origin (its UTC time in
// microseconds), increasing. When the two spans overlap (sensors recorded
// together) the times are compared on the clock they share; otherwise each
// counts from its own first frame. Ties go to the earlier frame. `a` and
// `b` must not be empty.
struct TimePairing {
  long frame = 0;        // B's nearest frame
  int64_t apartUs = 0;   // how far its time lies from A's frame's, either way
};
TimePairing pairInTime(const std::vector<int64_t> &a, int64_t aOriginUtcUs, long frameA, const std::vector<int64_t> &b,
                       int64_t bOriginUtcUs);
inline long nearestInTime(const std::vector<int64_t> &a, int64_t aOriginUtcUs, long frameA,
                          const std::vector<int64_t> &b, int64_t bOriginUtcUs) {
  return pairInTime(a, aOriginUtcUs, frameA, b, bOriginUtcUs).frame;
}
