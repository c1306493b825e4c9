// The console the programs print to, the same on every platform. A Windows
// console shows UTF-8 (a record file's name) only when switched to it, and
// the C runtime writes an unbuffered stream a byte at a time, which splits
// a character across writes; on Windows every printf is also one write.
// With the socket layer and the file helpers, the only code that knows the OS.
#pragma once

// Lines reach a console, a log or a pipe as they are printed; a Windows
// console is switched to UTF-8 for the run and back at exit.
void prepareConsoleText();
// Windows: closing the console window, logging off or shutting down calls
// `stop` (from another thread), then gives the program a few seconds to
// stop the sensor before the system ends it. Elsewhere these come as
// signals (SIGHUP, SIGTERM), and this does nothing.
void stopOnConsoleClose(void (*stop)());
