// The windows as the display server sees them, apart from the toolkits.
#pragma once

#include <string>
#include <vector>

// Whether a display can be opened; asked before the sensor is contacted,
// since the toolkits end the process when there is none.
bool displayAvailable();
// True once any of the viewer's three windows has been destroyed by any
// means (another program included), which the toolkits do not report.
// Cheap enough for every service of the windows. Only this process's
// windows are watched: another viewer's or player's never count.
bool watchedWindowDestroyed();
// The point cloud window, just created and current: marked as this
// process's (_NET_WM_PID, which freeglut leaves out) and watched by its id.
void adoptPointCloudWindow();

// Keys typed in the image windows (and in the extra window when set), every
// one, whatever the toolkits do with them: on X11 read from the display
// server itself (the image toolkit keeps one key per wait and loses the
// rest of a burst, and its view keeps the arrows once clicked); on Windows
// caught in the windows' procedures (freeglut's message pump dispatches
// the image windows' keys where the image toolkit never sees them). When
// windowKeysWatched(), the key the image toolkit's wait returns is one of
// these and is not to be taken again.
bool windowKeysWatched();
// The next key typed, oldest first, -1 when none: characters as their code
// (Enter 13, Backspace 8, Esc 27), other keys as X keysyms (Right 0xFF53)
// or as the Win32 image toolkit reports them (Right 0x270000).
int nextWindowKey();
// Sleeps until the display has news for the watched windows (a key, a
// window change) or `timeoutMs` passes.
void waitForWindowNews(int timeoutMs);
// One more window by title (or none: nullptr) whose keys count too; its
// closing does not end the run.
void watchExtraWindow(const char *title);
// Whether that window has been destroyed (by another program too) since.
bool extraWindowDestroyed();
// More image windows by title (the player's second recording and their
// difference): their keys count and their closing ends the run, as for
// "Original image" and "Undistorted image".
void watchMoreImageWindows(const std::vector<std::string> &titles);
