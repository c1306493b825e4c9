/*
 * Picks B's frame nearest in time to A's frame frameA, on the shared UTC clock when the two spans
 * overlap, else with both first frames aligned; both lists must be non-empty and ascending.
 */
#include "player/frame_pairing.h"

#include <algorithm>

long nearestInTime(const std::vector<int64_t> &a, int64_t aOriginUtcUs, long frameA, const std::vector<int64_t> &b,
                   int64_t bOriginUtcUs) {
  const bool together = aOriginUtcUs + a.front() <= bOriginUtcUs + b.back() &&
                        bOriginUtcUs + b.front() <= aOriginUtcUs + a.back();
  const int64_t at = together ? aOriginUtcUs + a[(size_t)frameA] - bOriginUtcUs : a[(size_t)frameA] - a.front() + b.front();
  const auto after = std::lower_bound(b.begin(), b.end(), at);
  if (after == b.begin()) return 0;
  if (after == b.end()) return (long)b.size() - 1;
  const long i = (long)(after - b.begin());
  // A tie goes to the earlier frame.
  return at - b[(size_t)i - 1] <= b[(size_t)i] - at ? i - 1 : i;
}
