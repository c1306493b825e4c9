#pragma once

#include <cstdint>

// Initialises freeglut, creates the "Point Cloud" window and registers its
// callbacks. Closing the window ends the run like Q.
void createPointCloudWindow(int *argc, char **argv);
void renderPointCloud();
void onReshape(int width, int height);
void onPointCloudClose();
// Whether the window is still there to be redrawn.
bool pointCloudWindowOpen();

// A second set of undistorted distances, row by row (null rows: none),
// drawn in grey after the frame's own points: the player's compared
// recording.
void setComparedCloud(const uint16_t *(*distanceRow)(int row));
