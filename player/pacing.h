// When the player moves to its next frame while playing: every frame in
// turn, none skipped, each at its recorded time after the one before
// (scaled by the pace) or at the chosen rate. A slow screen plays late
// rather than skipping, and catches up no more than a little. Plain
// functions of the play state and a clock reading, so that they are tried
// without a display.
#pragma once

#include <cstdint>
#include <vector>

#include "player/play_state.h"

struct Pacing {
  double nextFrameAt = 0;  // when the frame after the one on screen is due (steady seconds)
  double rateSince = 0;    // the shown rate's count began (0: not yet)
  long framesSince = 0;
};

// Seconds from frame i's showing until frame i + 1 is due: its recorded gap
// over the pace for a timed recording (none as fast as it can, and none
// after the last time known), 1/fps otherwise. `times` is each frame's
// arrival in microseconds (empty: untimed).
double frameInterval(const PlayState &s, const std::vector<int64_t> &times, long i);

// The frame on screen begins its time at `now` (the player starts, or
// plays from a frame it was sent to).
void startPacing(const PlayState &s, Pacing &pacing, const std::vector<int64_t> &times, double now);

// At `now`: while playing, s.frame moves on when the next frame is due
// (to the first again with loop; at the last of a finished recording
// playing stops; at the last known of one still growing it waits), and the
// rate shown is counted. Paused, the frame on screen begins its time anew.
void advancePlaying(PlayState &s, Pacing &pacing, const std::vector<int64_t> &times, double now);
