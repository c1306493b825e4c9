/*
 * Maps viewer key presses, upper or lower case alike, to actions. Keys change the shared
 * viewState, start or pause recording, print help, or quit by clearing running. printKeyHelp lists
 * the same keys.
 */
#include "console/keyboard.h"

#include <cstdio>

#include "app/run_state.h"
#include "console/recorder.h"
#include "viewer/view_state.h"

// The two int parameters are ignored, and keys with no case here do nothing.
void onKeyboard(unsigned char key, int, int) {
  switch (key) {
    case 'A': case 'a': zoomOut(viewState); break;
    case 'D': case 'd': zoomIn(viewState); break;
    case 'Z': case 'z': setTopView(viewState); break;
    case 'X': case 'x': setLeftSideView(viewState); break;
    case 'C': case 'c': setObliqueView(viewState); break;
    case 'R': case 'r': resetView(viewState); break;
    case 'H': case 'h': printKeyHelp(); break;
    // Q only clears running; whatever loop reads that flag decides when to stop.
    case 'Q': case 'q': running = 0; break;
    // O while a file is already open only warns; see startRecording.
    case 'O': case 'o': startRecording(); break;
    case 'P': case 'p': pauseRecording(); break;
    default: break;
  }
}

void printKeyHelp() {
  printf("Key help:\n");
  printf("  [A]  Zoom out point cloud.\n");
  printf("  [D]  Zoom in point cloud.\n");
  printf("  [O]  Record distance and amp data.\n");
  printf("  [P]  Pause data record.\n");
  printf("  [H]  Print key help.\n");
  printf("  [Q]  Quit.\n");
  printf("Vision help:\n");
  printf("  [Z]  Top view.\n");
  printf("  [X]  Left side view.\n");
  printf("  [C]  Oblique view (from upper left).\n");
  printf("  [R]  Reset observation position (default is device's position).\n");
}
