// What the player shows and how it moves through the recording: one clear
// state for the keys, the trackbar and the playback loop.
#pragma once

#include <string>

#include "pipeline/color_map.h"
#include "viewer/view_state.h"

struct PlayState {
  long frame = 0;            // on screen, 0-based
  long frames = 0;           // whole frames known so far (the index may still grow)
  bool framesFinal = false;  // the index is complete, or a fault set the end
  bool playing = true;
  ColorRange colors;         // the windows' and the saved points' colour ramp
  double fps = 25;
  double shownFps = 0;       // the rate achieved while playing; 0 before it is known
  bool loop = false;
  std::string typed;         // the digits of a frame number being typed (G or Enter goes there)
  long rangeFirst = -1;      // the marked range, 0-based; -1 while unmarked
  long rangeLast = -1;
  std::string fileNews;      // what became of the file: damage that ends it, or cut short
  std::string busy;          // work under way, for the titles ("exporting 3/20")
  bool titlesStale = true;   // the titles and the trackbar need an update
  // A recording that timed its frames plays at the pace they came, scaled
  // by `pace` (1/8 to 8; kFastestPace: as fast as it can), unless --fps was given.
  bool timed = false;
  double pace = 1;
  bool quitting = false;     // Q, Esc, a window closed, a stop signal: the player ends
  // Live sensors: frames come whatever is shown; live, the newest is shown,
  // paused or stepped, the frames kept from firstKept on.
  bool liveSource = false;
  bool live = false;
  long firstKept = 0;
  ViewState view;            // the point cloud's, turned by its keys and the pointer
};

extern PlayState playState;

const double kSlowestFps = 0.25;
const double kFastestFps = 1000;
const double kSlowestPace = 1.0 / 8;
const double kLargestPace = 8;
const double kFastestPace = 16;  // past x8: no waiting between frames
