// The recording the player shows: its file, the frame index (built on a
// thread of its own while the first frames are already shown, and
// following the file while a recorder still writes it), and frames read
// from it into memory of the caller's.
#pragma once

#include <set>
#include <string>
#include <thread>

#include "record/frame_index.h"

struct Playback {
  std::string path;           // UTF-8, as given
  RecordFile file;            // read by position: the index pass reads it too
  FrameIndex index;
  std::thread indexer;
  bool faultSaid = false;     // damage that ends the frames, or the file cut short, has been said
  std::set<long> damageSaid;  // damaged frames already reported on the console
};

extern Playback playback;

// Opens the recording and starts its index; false, after one line on
// stderr, when it cannot be read.
bool openPlayback(const std::string &path);
// What the index knows now, into playState: more frames, its end, damage
// past the last whole frame.
void followIndex();
// Waits for frame `frame` (0-based) to be indexed; false, after one line on
// stderr, when the recording has no such frame, or when a stop signal came.
bool waitForFrame(long frame);
// Ends the index pass and closes the file; safe to call again, and called
// at exit however the process ends (a lost display too).
void closePlayback();

enum FrameRead { kFrameWhole, kFrameDamaged, kFrameGone };
// Frame i into `frame`: kFrameWhole; kFrameDamaged with "line N: what" in
// `damage` (said on the console once per frame), `frame` then undefined;
// kFrameGone when the file no longer holds it (cut short while open: the
// frames are counted again and it is said).
FrameRead readPlaybackFrame(long i, RecordFrame &frame, std::string &damage);
