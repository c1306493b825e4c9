#include "player/playback.h"

#include <algorithm>
#include <cstdio>

#include "cli/command_line.h"
#include "cli/open_failure.h"
#include "player/play_state.h"
#include "recording/rig_frames.h"

namespace {

// Damage that ends the frames: said once, on the console and in the titles.
void sayFileFault(Playback &p, PlayState &s, const SourceFault &fault) {
  if (p.faultSaid) return;
  p.faultSaid = true;
  s.fileNews = "the file ends in damage at " + faultText(fault);
  s.titlesStale = true;
  if (s.frames == 0) return;  // waitForFrame says it, in one line
  fprintf(stderr, "rangeview-play: %s: %s; playing the %ld whole frame%s before it\n",
          printable(faultPlace(p.path, fault)).c_str(), faultWords(fault, 1).c_str(), s.frames,
          s.frames == 1 ? "" : "s");
}

void sayCutShort(Playback &p, PlayState &s) {
  if (p.faultSaid) return;
  p.faultSaid = true;
  s.fileNews = "the file was cut short while open";
  s.titlesStale = true;
  fprintf(stderr, "rangeview-play: %s was cut short while open; the %ld whole frame%s still in it play on\n",
          printable(p.path).c_str(), s.frames, s.frames == 1 ? "" : "s");
}

}  // namespace

void followIndex(Playback &p, PlayState &s) {
  if (!p.recording) return;
  const Growth growth = p.recording->look();
  if (growth.frames != s.frames) s.frames = growth.frames, s.titlesStale = true;
  // Only the new times are taken: a live rig's or a long store's grow by a few at a look.
  const std::vector<int64_t> &times = p.recording->times();
  if (times.size() > p.times.size()) p.times.insert(p.times.end(), times.begin() + (long)p.times.size(), times.end());
  else if (times.size() < p.times.size()) p.times = times;
  // A growing recording's median gap follows its times (a live sensor's is
  // not known at the open), worked out again as they double or grow by 600.
  if (p.times.size() >= std::max<size_t>(2, std::min(2 * p.gapTimes, p.gapTimes + 600))) {
    p.medianGapUs = medianGapUs(p.times);
    p.gapTimes = p.times.size();
  }
  // A cut is said whoever saw it first, the index or a read, and whether or
  // not the frames were final already.
  if (growth.shrank) sayCutShort(p, s);
  static const std::string kBeingWritten = "the last frame is being written";
  if (!growth.final) {
    // It grew after it had settled: its frames are not final after all, and
    // an unfinished last block said to be damage is being written still.
    if (s.framesFinal) {
      s.framesFinal = false;
      s.titlesStale = true;
      if (p.tailSaid) s.fileNews.clear(), p.faultSaid = p.tailSaid = false;
    }
    // Said only where no other news stands.
    const std::string news = growth.unfinished ? kBeingWritten : "";
    if ((s.fileNews.empty() || s.fileNews == kBeingWritten) && s.fileNews != news)
      s.fileNews = news, s.titlesStale = true;
    return;
  }
  if (s.framesFinal) return;
  s.framesFinal = true;
  s.titlesStale = true;
  if (s.fileNews == kBeingWritten) s.fileNews.clear();
  if (!growth.endDamage.text.empty()) {
    sayFileFault(p, s, growth.endDamage);
    p.tailSaid = growth.endMayGrow;
  }
}

