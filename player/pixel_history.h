// "Pixel over time": after a left click in an image window, a window of
// its own shows the clicked pixel's distance (the section of the window
// clicked) and amplitude over the frames around the one on screen, the
// current frame marked, and follows as the player moves. In a rig, one
// curve for each sensor at the pixel clicked, on one scale. Closing it leaves
// the player running; the next click opens it again.
#pragma once

extern const char *const kPixelWindow;

// A click at (x, y) of the raw (section 2) or undistorted (section 0) image;
// in a rig, of sensor `sensor`'s (its strip), every sensor's curve shown.
void selectPixel(int x, int y, int section, int sensor = -1);
// The frame on screen is now `frame` (0-based): redraw around it.
void followPixelHistory(long frame);
// After the windows' events: notices the window closed.
void servicePixelHistory();
