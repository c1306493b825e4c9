/*
 * Opens a recording into a Playback, follows it while its index grows, and reads single frames
 * from it, turning the source's read result into a FrameRead and reporting each damaged frame
 * once. openPlayback and openLivePlayback fill the Playback and then call followIndex, so that
 * playState knows the frames at once. waitForFrame polls followIndex until the frame is indexed,
 * the index is final or a stop signal comes. closeEveryPlayback closes the globals defined here,
 * and each successful openPlayback registers it with atexit.
 */
#include "player/playback.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "player/play_state.h"
#include "cli/command_line.h"
#include "cli/open_failure.h"
#include "cli/stop_signals.h"
#include "platform/steady_time.h"
#include "platform/utc_time.h"
#include "recording/followed_recording.h"
#include "recording/open_recording.h"
#include "recording/rig_frames.h"

Playback playback;
PlayState playState;

namespace {

// The sleep between polls in waitForFrame: short, so that a frame indexed meanwhile is taken up
// within a few milliseconds.
const int kWaitStepMs = 2;

}  // namespace

FrameRead readPlaybackFrame(Playback &p, PlayState &s, long i, RecordFrame &frame, std::string &damage) {
  SourceFault fault;
  switch (p.recording->readFrame(i, frame, fault)) {
    case FollowedRead::kWhole:
      return kFrameWhole;
    // followIndex runs before kFrameGone is returned, so playState.frames already counts only what
    // the file still holds when the caller moves the frame back.
    case FollowedRead::kGone:
      followIndex(p, s);  // counts the frames again and says the cut
      return kFrameGone;
    case FollowedRead::kDamaged:
      break;
  }
  // One damaged frame; the frames after it play.
  damage = faultText(fault);
  // insert succeeds only the first time frame i is seen, so a damaged frame read again (each
  // redraw, or the pixel history) prints its line once.
  if (p.damageSaid.insert(i).second)
    fprintf(stderr, "rangeview-play: %s: frame %ld is damaged: %s\n", printable(p.path).c_str(), i + 1,
            damage.c_str());
  return kFrameDamaged;
}

namespace {

// "2026-12-13 09:41:07.123 UTC": to the millisecond.
std::string utcText(int64_t microseconds) {
  // The first 23 characters of the ISO form end at the milliseconds; position 10 holds its date
  // and time separator, which becomes a space.
  std::string text = isoUtc(microseconds).substr(0, 23);
  text[10] = ' ';
  return text + " UTC";
}

}  // namespace

std::string frameTimeText(const Playback &p, long i) {
  if (p.times.empty() || i < 0 || i >= (long)p.times.size()) return "";
  // Times are microseconds after the first frame, so 12345000 becomes "12.345 s, ".
  const int64_t sinceFirst = p.times[(size_t)i] - p.times[0];
  char text[64];
  snprintf(text, sizeof(text), "%.3f s, ", sinceFirst / 1e6);
  // The stored times are relative; adding originUtcUs gives the absolute UTC instant.
  std::string out = text + utcText(p.originUtcUs + p.times[(size_t)i]);
  if (i > 0) {
    const int64_t gap = p.times[(size_t)i] - p.times[(size_t)i - 1];
    // With a median gap of 40000 us, a 60000 us gap is passed over and a 400000 us one reads
    // "after a gap of 0.4 s".
    if (p.medianGapUs > 0 && gap > 1.5 * p.medianGapUs) {
      snprintf(text, sizeof(text), ", after a gap of %.3g s", gap / 1e6);
      out += text;
    }
  }
  return out;
}

std::string frameUtcText(const Playback &p, long i) {
  if (p.times.empty() || i < 0 || i >= (long)p.times.size()) return "";
  return isoUtc(p.originUtcUs + p.times[(size_t)i]);
}

bool openPlayback(Playback &p, PlayState &s, const std::string &path, const std::string &sensor,
                  bool &choiceNeeded) {
  p.path = path;
  FollowedOpening opening = followRecording(path, sensor);
  // Set before the failure check, so the caller learns of a needed sensor choice whether or not
  // the open failed.
  choiceNeeded = isSensorChoice(opening.error);
  if (!opening.recording) {
    openFailure("rangeview-play", path, OpenedRecording{nullptr, opening.error, opening.reason, opening.systemError});
    return false;
  }
  // The toolkits end the process with exit() when the display goes; the
  // index thread must not be left running then.
  atexit(closeEveryPlayback);
  p.recording = std::move(opening.recording);
  p.times = p.recording->times();
  p.originUtcUs = p.recording->originUtcUs();
  p.medianGapUs = medianGapUs(p.times);
  p.gapTimes = p.times.size();
  const SourceFault damage = p.recording->openDamage();
  if (!damage.text.empty()) {
    const std::string words = faultWords(damage, 1);
    s.fileNews = "damaged: " + words;
    fprintf(stderr, "rangeview-play: %s: %s; the other frames play\n", printable(path).c_str(), words.c_str());
  }
  // Timed pacing survives only when the recording has times; an untimed one falls back to the fps
  // pace.
  s.timed = !p.times.empty() && s.timed;
  followIndex(p, s);  // a store's frames are there at once; a record file's come as its index finds them
  return true;
}

void openLivePlayback(Playback &p, PlayState &s, const std::string &name, std::unique_ptr<FollowedRecording> recording) {
  p.path = name;
  p.recording = std::move(recording);
  p.originUtcUs = p.recording->originUtcUs();
  // A live source is always timed and starts live and playing, so the newest frame is shown first.
  s.timed = true;
  s.liveSource = s.live = s.playing = true;
  followIndex(p, s);
}

bool waitForFrame(Playback &p, PlayState &s, long frame) {
  // Each pass refreshes the index before testing, so a frame that arrives during a sleep is found
  // on the next pass.
  while (!stopSignal) {
    followIndex(p, s);
    if (s.frames > frame) return true;
    if (s.framesFinal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  // A stop signal ends the wait without a line on stderr.
  if (stopSignal) return false;
  // When the index ended short, the line says why: no whole frame with the file's news, no whole
  // frame at all, or fewer frames than asked.
  if (s.frames == 0 && !s.fileNews.empty())
    fprintf(stderr, "rangeview-play: %s: no whole frame: %s\n", printable(p.path).c_str(),
            s.fileNews.c_str());
  else if (s.frames == 0)
    fprintf(stderr, "rangeview-play: %s holds no whole frame\n", printable(p.path).c_str());
  else
    fprintf(stderr, "rangeview-play: no frame %ld: the file has %ld frames\n", frame + 1, s.frames);
  return false;
}

void closePlayback(Playback &p) {
  // Only a Playback with a recording is closed, so the compared playback can be closed even when
  // nothing was compared.
  if (p.recording) p.recording->close();
}

Playback comparedPlayback;
PlayState comparedState;
std::vector<std::unique_ptr<Playback>> rigPlaybacks;

// Run at exit as well as on demand, so every open recording is closed however the process ends.
void closeEveryPlayback() {
  closePlayback(playback);
  closePlayback(comparedPlayback);
  for (const auto &member : rigPlaybacks) closePlayback(*member);
}
