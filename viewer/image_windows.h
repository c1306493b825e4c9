#pragma once

extern const char *const kOriginalWindow;
extern const char *const kUndistortedWindow;

void createImageWindows(int *originalTag, int *undistortedTag);
// Shows rawColor and undistortedColor; clicks report the distances of the
// frame shown last.
void showImages();
// Takes the current distances as the ones on screen; showImages does this.
void keepShownDistances();
void onImageMouse(int event, int x, int y, int flags, void *userData);
// True once the operator has closed either image window.
bool imageWindowClosed();
