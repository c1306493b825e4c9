#include "player/player_keys.h"

#include <cstdio>

#include <GL/freeglut.h>

#include "viewer/view_state.h"

PlayerAction actionForCharacter(unsigned char key) {
  switch (key) {
    case ' ': return kTogglePlay;
    case '.': return kStepForward;
    case ',': return kStepBack;
    case '[': return kSlower;
    case ']': return kFaster;
    case 'L': case 'l': return kToggleLoop;
    case 'S': case 's': return kSaveFrame;
    case 'H': case 'h': return kPrintHelp;
    case 'Q': case 'q': case 27: return kQuitPlayer;
    case 'A': case 'a': zoomOut(); return kViewChanged;
    case 'D': case 'd': zoomIn(); return kViewChanged;
    case 'Z': case 'z': setTopView(); return kViewChanged;
    case 'X': case 'x': setLeftSideView(); return kViewChanged;
    case 'C': case 'c': setObliqueView(); return kViewChanged;
    case 'R': case 'r': resetView(); return kViewChanged;
    default: return kNoAction;
  }
}

PlayerAction actionForImageWindowKey(int code) {
  if (code >= 0 && code <= 0xFF) return actionForCharacter((unsigned char)code);
  switch (code) {
    case 0x1000014: case 0x270000: case 0xFF53: return kStepForward;  // Right: Qt, Win32, GTK
    case 0x1000012: case 0x250000: case 0xFF51: return kStepBack;     // Left
    case 0x1000010: case 0x240000: case 0xFF50: return kFirstFrame;   // Home
    case 0x1000011: case 0x230000: case 0xFF57: return kLastFrame;    // End
    case 0x1000000: return kQuitPlayer;                               // Escape in Qt
    default: return kNoAction;
  }
}

PlayerAction actionForGlutSpecialKey(int key) {
  switch (key) {
    case GLUT_KEY_RIGHT: return kStepForward;
    case GLUT_KEY_LEFT: return kStepBack;
    case GLUT_KEY_HOME: return kFirstFrame;
    case GLUT_KEY_END: return kLastFrame;
    default: return kNoAction;
  }
}

void printPlayerKeyHelp() {
  printf("Key help:\n");
  printf("  [Space]        Play or pause.\n");
  printf("  [.] [Right]    One frame forward (pauses).\n");
  printf("  [,] [Left]     One frame back (pauses).\n");
  printf("  [Home] [End]   First, last frame.\n");
  printf("  [[] []]        Half, double the rate.\n");
  printf("  [L]            Loop on or off.\n");
  printf("  [S]            Save the frame on screen as PNG and PLY.\n");
  printf("  [H]            Print key help.\n");
  printf("  [Q] [Esc]      Quit.\n");
  printf("Vision help:\n");
  printf("  [A] [D]        Zoom out, in point cloud.\n");
  printf("  [Z] [X] [C]    Top, left side, oblique view.\n");
  printf("  [R]            Reset observation position.\n");
}
