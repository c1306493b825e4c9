#include "device/last_chance.h"

#include <csignal>
#include <cstdlib>

#include "device/protocol.h"

namespace {

enum { kDisarmed, kDisconnectOnly, kStopAndDisconnect };
volatile std::sig_atomic_t armed = kDisarmed;
SOCKET armedLink = INVALID_SOCKET;

// Async-signal-safe: sends only, no locks, no allocation, no stdio.
void sendWhole(const char *data, int length) {
  int sent = 0;
  while (sent < length) {
    const int result = sendSome(armedLink, data + sent, length - sent);
    if (result <= 0) return;
    sent += result;
  }
}

void sendStopCommands() {
  const std::sig_atomic_t what = armed;
  if (what == kDisarmed) return;
  armed = kDisarmed;
  if (what == kStopAndDisconnect) sendWhole(kStopCommand, kCommandLength);
  sendWhole(kDisconnectCommand, kCommandLength);
  closeAfterPeer(armedLink, kDisconnectWaitMs);
}

void onExit() { sendStopCommands(); }

const int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGFPE, SIGILL,
#ifdef SIGBUS
                             SIGBUS,
#endif
#ifdef SIGQUIT
                             SIGQUIT,  // Ctrl-\ : ends with a core dump
#endif
};

void onFatalSignal(int signalNumber) {
  sendStopCommands();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

void armLastChance(SOCKET link) {
  static bool installed = false;
  armedLink = link;
  armed = kStopAndDisconnect;
  if (installed) return;
  installed = true;
  atexit(onExit);
  for (int signalNumber : kFatalSignals) signal(signalNumber, onFatalSignal);
}

void noteStopSent() {
  if (armed == kStopAndDisconnect) armed = kDisconnectOnly;
}

void disarmLastChance() { armed = kDisarmed; }
