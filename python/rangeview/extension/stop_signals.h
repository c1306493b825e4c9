// SIGTERM and SIGHUP while links are open, whichever threads opened them:
// every open link is closed (so threads reading them end) and the process
// ends through SystemExit(128 + the signal), raised in the main thread, so
// `with` blocks and finalizers run. Before the main thread has taken the
// handlers over (a link opened in another thread, the main thread blocked),
// a plain handler sends the stop sequence on every link and ends the
// process as the signal would have. A handler the script set itself is
// left alone, and the defaults come back when the last link closes,
// whichever thread closes it. Ctrl-C that ends the main thread closes every
// open link too, so the threads reading them end and the process with them.
#pragma once

#include "python/rangeview/extension/conversions.h"

// With the GIL, from any thread: a link opens, a link closes.
void holdStopSignals();
void releaseStopSignals();
// Prepared at import.
void prepareStopSignals();
// Closes every link open in this process (live_link.cpp).
void closeEveryLink();
