// The windows as the display server sees them, apart from the toolkits.
#pragma once

// Whether a display can be opened; asked before the sensor is contacted,
// since the toolkits end the process when there is none.
bool displayAvailable();
// True once any of the viewer's three windows has been destroyed by any
// means (another program included), which the toolkits do not report.
// Cheap enough for every service of the windows.
bool watchedWindowDestroyed();
