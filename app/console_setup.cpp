#include "app/console_setup.h"

#include <csignal>
#include <cstdio>

#include "app/run_state.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void onInterrupt(int signalNumber) {
  if (signalNumber == SIGINT) running = 0;
}

#ifdef _WIN32
// The system ends the process once this returns, or 5 s after a close at
// the latest: meanwhile the main thread ends the frame loop, sends the stop
// and disconnect commands, and exits on its own.
const DWORD kCloseGraceMs = 4500;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      running = 0;
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;  // Ctrl-C and Ctrl-Break go on to the runtime's SIGINT handling
  }
}
#endif

}  // namespace

#ifdef _WIN32

void prepareConsole() {
  // The Windows runtime buffers a line-buffered stream fully.
  setvbuf(stdout, nullptr, _IONBF, 0);
  SetConsoleOutputCP(CP_UTF8);
}

// The runtime restores the default action before it calls the handler.
void installStopHandlers() {
  signal(SIGINT, onInterrupt);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#else

void prepareConsole() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

// One-shot: the default action comes back before the handler runs, so a
// second Ctrl-C ends the process at once.
void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

#endif
