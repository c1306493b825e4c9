/*
 * For a frame of a rig's first recording, picks each other recording's frame: by time pairing when
 * both are timed, by equal frame number otherwise. Time pairs farther apart than a median frame
 * gap are dropped.
 */
#include "recording/rig_frames.h"

#include <algorithm>

#include "recording/frame_pairing.h"

double medianGapUs(const std::vector<int64_t> &times) {
  if (times.size() < 2) return 0;
  std::vector<int64_t> gaps(times.size() - 1);
  for (size_t i = 1; i < times.size(); i++) gaps[i - 1] = times[i] - times[i - 1];
  const size_t middle = gaps.size() / 2;
  // With an even count, the lower middle is the largest gap before `middle`: gaps {7,1,5,3} give
  // (3+5)/2 = 4.
  std::nth_element(gaps.begin(), gaps.begin() + (long)middle, gaps.end());
  if (gaps.size() % 2 == 1) return (double)gaps[middle];
  const int64_t upper = gaps[middle];
  const int64_t lower = *std::max_element(gaps.begin(), gaps.begin() + (long)middle);
  return ((double)lower + (double)upper) / 2;
}

std::vector<RigPick> rigFrame(const std::vector<RigMember> &members, long k) {
  std::vector<RigPick> picks(members.size());
  if (members.empty() || k < 0 || k >= members[0].frames) return picks;
  const RigMember &first = members[0];
  picks[0].frame = k;
  const bool firstTimed = first.times != nullptr && (long)first.times->size() > k;
  for (size_t m = 1; m < members.size(); m++) {
    const RigMember &member = members[m];
    if (member.frames <= 0) continue;
    if (!firstTimed || member.times == nullptr || member.times->empty()) {
      if (k < member.frames) picks[m].frame = k;
      continue;
    }
    const TimePairing paired = pairInTime(*first.times, first.originUtcUs, k, *member.times, member.originUtcUs);
    const double gap = member.gapUs > 0 ? member.gapUs : first.gapUs;
    // A pair too far apart leaves the pick at -1.
    if (gap > 0 && (double)paired.apartUs > gap) continue;
    // Clamped to the member's last frame, should its times outnumber its frames.
    picks[m].frame = std::min(paired.frame, member.frames - 1);
    picks[m].apartUs = paired.apartUs;
  }
  return picks;
}
