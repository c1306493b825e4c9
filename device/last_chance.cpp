#include "device/last_chance.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "device/protocol.h"

namespace {

enum { kDisarmed, kDisconnectOnly, kStopAndDisconnect, kTaking };

// Place 0 is the process's one link; the others are taken by armLastChanceLink.
// Lock-free, so the handlers may read them at any moment.
struct ArmedLink {
  std::atomic<int> state{kDisarmed};
  std::atomic<SOCKET> link{INVALID_SOCKET};
};
ArmedLink armedLinks[kLastChanceLinks];
static_assert(std::atomic<int>::is_always_lock_free, "the handlers read the states");

// Async-signal-safe: sends only, no locks, no allocation, no stdio.
void sendWhole(SOCKET link, const char *data, int length) {
  int sent = 0;
  while (sent < length) {
    const int result = sendSome(link, data + sent, length - sent);
    if (result <= 0) return;
    sent += result;
  }
}

void sendStopCommands() {
  for (ArmedLink &armed : armedLinks) {
    int what = armed.state.load();
    if (what != kStopAndDisconnect && what != kDisconnectOnly) continue;
    if (!armed.state.compare_exchange_strong(what, kDisarmed)) continue;  // someone else sends
    const SOCKET link = armed.link.load();
    if (what == kStopAndDisconnect) sendWhole(link, kStopCommand, kCommandLength);
    sendWhole(link, kDisconnectCommand, kCommandLength);
    closeAfterPeer(link, kDisconnectWaitMs);
  }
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

void installOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    atexit(onExit);
    for (int signalNumber : kFatalSignals) signal(signalNumber, onFatalSignal);
  });
}

}  // namespace

void armLastChance(SOCKET link) {
  armedLinks[0].link = link;
  armedLinks[0].state = kStopAndDisconnect;
  installOnce();
}

void noteStopSent() {
  int what = kStopAndDisconnect;
  armedLinks[0].state.compare_exchange_strong(what, kDisconnectOnly);
}

void disarmLastChance() { armedLinks[0].state = kDisarmed; }

int armLastChanceLink(SOCKET link) {
  installOnce();
  for (int place = 1; place < kLastChanceLinks; place++) {
    int free = kDisarmed;
    if (!armedLinks[place].state.compare_exchange_strong(free, kTaking)) continue;
    armedLinks[place].link = link;
    armedLinks[place].state = kStopAndDisconnect;
    return place;
  }
  return -1;
}

void disarmLastChanceLink(int place) {
  if (place > 0 && place < kLastChanceLinks) armedLinks[place].state = kDisarmed;
}
