#include "player/pacing.h"

#include <algorithm>

namespace {

const double kRateWindowSeconds = 1.0;
// A recording's own pace catches up no more than this after a slow screen.
const double kTimedCatchUpSeconds = 0.25;

}  // namespace

double frameInterval(const PlayState &s, const std::vector<int64_t> &times, long i) {
  if (!s.timed) return 1.0 / s.fps;
  if (s.pace >= kFastestPace || i < 0 || i + 1 >= (long)times.size()) return 0;
  return std::max<int64_t>(0, times[(size_t)i + 1] - times[(size_t)i]) / 1e6 / s.pace;
}

void startPacing(const PlayState &s, Pacing &pacing, const std::vector<int64_t> &times, double now) {
  pacing.nextFrameAt = now + frameInterval(s, times, s.frame);
  pacing.rateSince = now;
  pacing.framesSince = 0;
}

void advancePlaying(PlayState &s, Pacing &pacing, const std::vector<int64_t> &times, double now) {
  if (!s.playing) {
    startPacing(s, pacing, times, now);
    s.shownFps = 0;
    return;
  }
  if (pacing.rateSince == 0) pacing.rateSince = now;
  if (now >= pacing.nextFrameAt) {
    const long before = s.frame;
    if (s.frame + 1 < s.frames) {
      s.frame++;
    } else if (s.framesFinal && s.loop) {
      s.frame = 0;
    } else if (s.framesFinal) {
      s.playing = false;
      s.titlesStale = true;
    }
    if (s.frame == before && s.playing) {
      // At the end of a recording still being written: the next frame is
      // due as soon as it comes, and the one after it its own gap later.
      pacing.nextFrameAt = now;
    } else if (s.frame != before) {
      pacing.framesSince++;
      // The frame now shown was due at nextFrameAt, or a little before now
      // on a screen too slow for it; the next is due its own interval later.
      const double catchUp = s.timed ? kTimedCatchUpSeconds : 1.0 / s.fps;
      const double due = std::max(pacing.nextFrameAt, now - catchUp);
      pacing.nextFrameAt = due + frameInterval(s, times, s.frame);
    }
  }
  if (now - pacing.rateSince >= kRateWindowSeconds) {
    s.shownFps = pacing.framesSince / (now - pacing.rateSince);
    pacing.rateSince = now;
    pacing.framesSince = 0;
    s.titlesStale = true;
  }
}
