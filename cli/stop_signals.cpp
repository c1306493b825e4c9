/*
 * Installs handlers that only store the signal number in stopSignal, which the tools check between
 * frames. stopStatus turns that number into the shell's 128 + N status.
 */
#include "cli/stop_signals.h"

#include <initializer_list>

#include "platform/console.h"

volatile std::sig_atomic_t stopSignal = 0;

namespace {

// The handler only stores the number; a later signal overwrites an earlier one.
void onStopSignal(int number) { stopSignal = number; }

#ifdef _WIN32
void onConsoleClose() { stopSignal = SIGTERM; }
#endif

}  // namespace

void stopAtSignals() {
#ifdef _WIN32
  signal(SIGINT, onStopSignal);
  signal(SIGTERM, onStopSignal);
  signal(SIGBREAK, onStopSignal);
  stopOnConsoleClose(onConsoleClose);
#else
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the tool.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead
#endif
}

int stopStatus() { return 128 + stopSignal; }
