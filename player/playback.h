// Plays a recording in the viewer's three windows: frames read through the
// frame index (built on a thread of its own while the first frames are
// already shown), drawn exactly as the live viewer draws them.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

#include "player/player_keys.h"
#include "record/frame_index.h"

struct Playback {
  std::string path;           // UTF-8, as given
  RecordFile file;            // read by position: the index pass reads it too
  FrameIndex index;
  std::thread indexer;
  bool faultSaid = false;     // the damage has been reported once
};

extern Playback playback;

// Opens the recording and starts its index; false, after one line on
// stderr, when it cannot be read.
bool openPlayback(const std::string &path);
// Waits for frame `frame` (0-based) to be indexed; false, after one line on
// stderr, when the recording has no such frame.
bool waitForFrame(long frame);
void closePlayback();
// Creates the windows (the viewer's, with a trackbar under "Original image")
// and plays until Q, Esc or a closed window.
void runPlayback(int *argc, char **argv);
void applyAction(PlayerAction action);
