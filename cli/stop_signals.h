// How the tools stop early: Ctrl-C, SIGTERM (a service manager, a batch
// system), SIGHUP (a closed terminal or ssh session) and, on Windows,
// Ctrl-Break and a closed console stop them at the next frame boundary,
// with no temporary file left. A file-size limit fails a write instead of
// killing the tool. A read
// that waits (a FIFO, a slow pipe) is not resumed after the signal, so
// it ends too.
#pragma once

#include <csignal>

// The number of the signal that asked to stop; 0 while none did.
extern volatile std::sig_atomic_t stopSignal;
void stopAtSignals();
// The exit status for it, as a shell reports a signal: 128 + its number.
int stopStatus();
