// "Pixel over time": after a left click in an image window, a window of
// its own shows the clicked pixel's distance (the section of the window
// clicked) and amplitude over the frames around the one on screen, the
// current frame marked, and follows as the player moves. Closing it leaves
// the player running; the next click opens it again.
#pragma once

extern const char *const kPixelWindow;

// A click at (x, y) of the raw (section 2) or undistorted (section 0) image.
void selectPixel(int x, int y, int section);
// The frame on screen is now `frame` (0-based): redraw around it.
void followPixelHistory(long frame);
// After the windows' events: notices the window closed.
void servicePixelHistory();
