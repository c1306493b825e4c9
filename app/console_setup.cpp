#include "app/console_setup.h"

#include <csignal>
#include <cstdio>

#include "app/run_state.h"

#ifdef _WIN32
#include <windows.h>
#include <cstdlib>
#endif

namespace {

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
      return FALSE;  // Ctrl-C and Ctrl-Break go on to the runtime's signal handling
  }
}

void onInterrupt(int) { running = 0; }

int promptStatus = 0;

// Runs on a thread of its own while the main thread waits in getchar.
void onInterruptAtPrompt(int) {
  fflush(stdout);
  _exit(promptStatus);
}

#else

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void restoreDefaultActions() {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &fallback, nullptr);
}

// Once: the first of these signals restores the default action of all
// three, so the next one ends the process at once.
void onStopSignal(int) {
  running = 0;
  restoreDefaultActions();
}

// Nothing to do: the signal interrupts the read of the prompt.
void onSignalAtPrompt(int) {}

void handleStopSignals(void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kStopSignals) sigaddset(&action.sa_mask, signalNumber);
  action.sa_flags = flags;
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &action, nullptr);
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
  signal(SIGBREAK, onInterrupt);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void letInterruptAnswerThePrompt(int status) {
  promptStatus = status;
  signal(SIGINT, onInterruptAtPrompt);
  signal(SIGBREAK, onInterruptAtPrompt);
}

#else

void prepareConsole() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

void installStopHandlers() {
  handleStopSignals(onStopSignal, SA_RESTART);
  signal(SIGPIPE, SIG_IGN);
}

// Without SA_RESTART the signal ends getchar's read, which then returns EOF.
void letInterruptAnswerThePrompt(int) { handleStopSignals(onSignalAtPrompt, 0); }

#endif
