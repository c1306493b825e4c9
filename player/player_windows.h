// The player's windows: the viewer's three (a trackbar under "Original
// image"), the titles that say where the player is, the keys of every
// window, and the loop that plays.
#pragma once

// Creates the windows and plays until Q, Esc, a closed window or a stop
// signal.
void runPlayback(int *argc, char **argv);
