// The player's keys, in any of the windows. Letters act with or without
// Shift; the point cloud's view keys (A D Z X C R) act as in the viewer.
#pragma once

enum PlayerAction {
  kNoAction, kTogglePlay, kStepForward, kStepBack, kFirstFrame, kLastFrame, kSlower, kFaster,
  kToggleLoop, kSaveFrame, kPrintHelp, kQuitPlayer,
  kZoomOut, kZoomIn, kTopView, kLeftSideView, kObliqueView, kResetView,
  kTypeDigit, kEraseDigit, kGoToTyped, kMarkFirst, kMarkLast, kExportRange
};

// A character key, from freeglut or the image windows.
PlayerAction actionForCharacter(unsigned char key);
// A key of the image windows above the character range: the arrows, Home,
// End and Escape as the window toolkit reports them (Qt, Win32, X keysyms).
PlayerAction actionForImageWindowKey(int code);
// freeglut's special keys (GLUT_KEY_LEFT ...).
PlayerAction actionForGlutSpecialKey(int key);
void printPlayerKeyHelp();
