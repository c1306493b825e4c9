// What the player shows and how it moves through the recording: one clear
// state for the keys, the trackbar and the playback loop.
#pragma once

struct PlayState {
  long frame = 0;            // on screen, 0-based
  long frames = 0;           // whole frames known so far (the index may still grow)
  bool framesFinal = false;  // the index is complete, or a fault set the end
  bool playing = true;
  double fps = 25;
  bool loop = false;
  bool titlesStale = true;   // the titles and the trackbar need an update
};

extern PlayState playState;

const double kSlowestFps = 0.25;
const double kFastestFps = 1000;
