#pragma once

// Opens the viewer's three windows over the scene frame, once; false when
// there is no display (Xvfb will do), and the window benchmarks skip.
bool openBenchWindows();
