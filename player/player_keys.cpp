/*
 * Maps the player's key input from three sources (character keys, image window key codes and
 * freeglut special keys) onto one PlayerAction, and prints the key help. Each mapper returns
 * kNoAction for a key it does not know, so callers can pass every key through unfiltered.
 */
#include "player/player_keys.h"

#include <cstdio>

#include <GL/freeglut.h>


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
    // 27 is the Escape character; like Q, it quits.
    case 'Q': case 'q': case 27: return kQuitPlayer;
    // Every digit gives the same action; the caller passes the key along with it, and the digit is
    // read from that.
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return kTypeDigit;
    // Both codes erase, as keyboards and toolkits differ on which one Backspace sends.
    case 8: case 127: return kEraseDigit;        // Backspace, Delete
    // Both carriage return and line feed count as Enter.
    case '\r': case '\n': case 'G': case 'g': return kGoToTyped;
    case 'B': case 'b': return kMarkFirst;
    case 'E': case 'e': return kMarkLast;
    case 'W': case 'w': return kExportRange;
    case 'A': case 'a': return kZoomOut;
    case 'D': case 'd': return kZoomIn;
    case 'Z': case 'z': return kTopView;
    case 'X': case 'x': return kLeftSideView;
    case 'C': case 'c': return kObliqueView;
    case 'R': case 'r': return kResetView;
    default: return kNoAction;
  }
}

PlayerAction actionForImageWindowKey(int code) {
  // Codes 0 to 0xFF are characters and go through actionForCharacter, so letters and digits act in
  // the image windows as in the point cloud; only codes above that are looked up here.
  if (code >= 0 && code <= 0xFF) return actionForCharacter((unsigned char)code);
  switch (code) {
    // Each key is listed under every toolkit's code, so one mapping serves whichever backend the
    // image windows run on.
    case 0x1000014: case 0x270000: case 0xFF53: case 0xFF98: return kStepForward;  // Right: Qt, Win32, X
    case 0x1000012: case 0x250000: case 0xFF51: case 0xFF96: return kStepBack;     // Left
    case 0x1000010: case 0x240000: case 0xFF50: case 0xFF95: return kFirstFrame;   // Home
    case 0x1000011: case 0x230000: case 0xFF57: case 0xFF9C: return kLastFrame;    // End
    // An Escape reported above the character range quits, as 27 does within it.
    case 0x1000000: return kQuitPlayer;                               // Escape in Qt
    case 0x1000004: case 0x1000005: case 0xFF0D: case 0xFF8D: return kGoToTyped;  // Return, Enter
    case 0x1000003: case 0xFF08: case 0xFFFF: return kEraseDigit;                  // Backspace, Delete
    default: return kNoAction;
  }
}

PlayerAction actionForGlutSpecialKey(int key) {
  // freeglut reports arrows, Home and End as special keys, apart from the characters.
  switch (key) {
    case GLUT_KEY_RIGHT: return kStepForward;
    case GLUT_KEY_LEFT: return kStepBack;
    case GLUT_KEY_HOME: return kFirstFrame;
    case GLUT_KEY_END: return kLastFrame;
    default: return kNoAction;
  }
}

// The text is written by hand: a key added to the mappers needs its line here too.
void printPlayerKeyHelp() {
  printf("Key help:\n");
  printf("  [Space]        Play or pause.\n");
  printf("  [.] [Right]    One frame forward (pauses).\n");
  printf("  [,] [Left]     One frame back (pauses).\n");
  printf("  [Home] [End]   First, last frame.\n");
  printf("  [[] []]        Half, double the rate.\n");
  printf("  [L]            Loop on or off.\n");
  printf("  [0]-[9] [G]    Type a frame number, then G or Enter to go there (Backspace erases, Esc\n"
         "                 drops the digits).\n");
  printf("  [S]            Save the frame on screen as PNG and PLY.\n");
  printf("  [B] [E]        Mark the frame on screen as the first, last of a range.\n");
  printf("  [W]            Write the marked range as PNG and PLY, as rangeview-export does.\n");
  printf("  Left click     The pixel's value, and its distance and amplitude over time.\n");
  printf("  [H]            Print key help.\n");
  printf("  [Q] [Esc]      Quit.\n");
  printf("Vision help:\n");
  printf("  [A] [D]        Zoom out, in point cloud.\n");
  printf("  [Z] [X] [C]    Top, left side, oblique view.\n");
  printf("  [R]            Reset observation position.\n");
}
