// What a key does to the play state, as a plain function of it; what the
// windows must do besides (save, print, export) comes back for them to do.
#pragma once

#include "player/play_state.h"
#include "player/player_keys.h"

enum class WindowWork { kNone, kSaveFrame, kPrintHelp, kExportRange, kSayNoSuchFrame };

struct ActionResult {
  bool acted = false;       // the key did something: the windows are served again soon
  WindowWork work = WindowWork::kNone;
  long typedFrame = 0;      // kSayNoSuchFrame: the number typed, counted from 1
};

// `key` is the character or key code that led to the action (digits are
// typed, Esc drops a number being typed before it quits).
ActionResult applyAction(PlayState &s, PlayerAction action, int key = 0);
