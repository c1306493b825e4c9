// The recording the player shows, followed while a recorder still writes
// it (a record file's frames found on a thread of their own while the
// first are already shown), and frames read from it into memory of the
// caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/frame_source.h"
#include "recording/followed_recording.h"

struct Playback {
  std::string path;           // UTF-8, as given
  std::unique_ptr<FollowedRecording> recording;
  bool faultSaid = false;     // damage that ends the frames, or the file cut short, has been said
  bool tailSaid = false;      // that damage is an unfinished last block of a file still followed
  std::set<long> damageSaid;  // damaged frames already reported on the console
  std::vector<int64_t> times;  // each frame's arrival, microseconds after the store's first; empty: untimed
  int64_t originUtcUs = 0;
  double medianGapUs = 0;
  size_t gapTimes = 0;  // the times medianGapUs was worked out from: it follows a growing recording's
};

struct PlayState;

// The recording played, and the one compared with it (rangeview-play A B),
// each with its own state: its frames, their end, its news.
extern Playback playback;
extern Playback comparedPlayback;
extern PlayState comparedState;
// A rig's recordings after the first (which is `playback`).
extern std::vector<std::unique_ptr<Playback>> rigPlaybacks;

// Opens the recording and starts following it; false, after one line on
// stderr, when it cannot be read. A store: its only sensor, or `sensor`;
// `choiceNeeded` is set when it has several and none (or no such) is named.
bool openPlayback(Playback &p, PlayState &s, const std::string &path, const std::string &sensor,
                  bool &choiceNeeded);
// A live sensor's kept frames as the recording played, named `name`.
void openLivePlayback(Playback &p, PlayState &s, const std::string &name, std::unique_ptr<FollowedRecording> recording);
// "12.345 s, 2026-12-13 09:41:07.123 UTC" for frame i of a timed recording,
// and ", after a gap of 0.4 s" when it came over 1.5 median gaps after the
// frame before; empty for an untimed one.
std::string frameTimeText(const Playback &p, long i);
// Frame i's UTC time as the exporter writes it ("2026-12-13T09:41:07.123456");
// empty for an untimed recording.
std::string frameUtcText(const Playback &p, long i);
// What the index knows now, into playState: more frames, its end, damage
// past the last whole frame.
void followIndex(Playback &p, PlayState &s);
// Waits for frame `frame` (0-based) to be indexed; false, after one line on
// stderr, when the recording has no such frame, or when a stop signal came.
bool waitForFrame(Playback &p, PlayState &s, long frame);
// Ends the following and closes the recording; safe to call again. Every
// playback is closed at exit however the process ends (a lost display too).
void closePlayback(Playback &p);
void closeEveryPlayback();

enum FrameRead { kFrameWhole, kFrameDamaged, kFrameGone };
// Frame i into `frame`: kFrameWhole; kFrameDamaged with "line N: what" in
// `damage` (said on the console once per frame), `frame` then undefined;
// kFrameGone when the file no longer holds it (cut short while open: the
// frames are counted again and it is said).
FrameRead readPlaybackFrame(Playback &p, PlayState &s, long i, RecordFrame &frame, std::string &damage);
