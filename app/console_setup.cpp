#include "app/console_setup.h"

#include <csignal>
#include <cstdio>

#include "app/run_state.h"
#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>
#include <cstdlib>
#endif

namespace {

#ifdef _WIN32

void stopRunning() { running = 0; }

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

// The runtime restores the default action before it calls the handler.
void installStopHandlers() {
  signal(SIGINT, onInterrupt);
  signal(SIGBREAK, onInterrupt);
  stopOnConsoleClose(stopRunning);
}

void letInterruptAnswerThePrompt(int status) {
  promptStatus = status;
  signal(SIGINT, onInterruptAtPrompt);
  signal(SIGBREAK, onInterruptAtPrompt);
}

#else

void installStopHandlers() {
  handleStopSignals(onStopSignal, SA_RESTART);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) fails the recorder's write, which stops
  // the recording and keeps the whole frames, instead of killing the viewer.
  signal(SIGXFSZ, SIG_IGN);
}

// Without SA_RESTART the signal ends getchar's read, which then returns EOF.
void letInterruptAnswerThePrompt(int) { handleStopSignals(onSignalAtPrompt, 0); }

#endif
