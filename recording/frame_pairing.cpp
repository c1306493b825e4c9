/*
 * Finds the frame of a second timed recording nearest in time to a first recording's frame, by
 * binary search.
 */
#include "recording/frame_pairing.h"

#include <algorithm>
#include <cstdlib>

TimePairing pairInTime(const std::vector<int64_t> &a, int64_t aOriginUtcUs, long frameA, const std::vector<int64_t> &b,
                       int64_t bOriginUtcUs) {
  const bool together = aOriginUtcUs + a.front() <= bOriginUtcUs + b.back() &&
                        bOriginUtcUs + b.front() <= aOriginUtcUs + a.back();
  const int64_t at = together ? aOriginUtcUs + a[(size_t)frameA] - bOriginUtcUs : a[(size_t)frameA] - a.front() + b.front();
  const auto after = std::lower_bound(b.begin(), b.end(), at);
  long i = (long)(after - b.begin());
  // Step back at the end, or when the earlier frame is no farther: b {0,10,20} with at 15 gives
  // frame 1.
  if (after == b.end() || (i > 0 && at - b[(size_t)i - 1] <= b[(size_t)i] - at)) i--;
  return TimePairing{i, std::llabs(b[(size_t)i] - at)};
}
