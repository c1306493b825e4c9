#include "device/last_chance.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "platform/process_id.h"
#include "device/protocol.h"

namespace {

enum { kDisarmed, kDisconnectOnly, kStopAndDisconnect, kTaking };

// The armed links, a list that only grows: a place is taken by arming and
// given back by disarming, and never freed, so the handlers may walk it at
// any moment without locks. Place 0 is the process's one link.
struct ArmedLink {
  std::atomic<int> state{kDisarmed};
  std::atomic<SOCKET> link{INVALID_SOCKET};
  std::atomic<unsigned long> owner{0};  // the process that armed it
  int index = 0;                        // its number, for disarming
  ArmedLink *next = nullptr;            // both set before the place is published
};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers read the states");
static_assert(std::atomic<SOCKET>::is_always_lock_free, "the handlers read the links");

ArmedLink theProcessLink;
std::atomic<ArmedLink *> places{&theProcessLink};
std::mutex growing;  // one new place at a time

ArmedLink *placeAt(int index) {
  ArmedLink *place = places.load();
  while (place != nullptr && place->index != index) place = place->next;
  return place;
}

void arm(ArmedLink &place, SOCKET link) {
  place.link = link;
  place.owner = currentProcessId();
  place.state = kStopAndDisconnect;
}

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
  const unsigned long self = currentProcessId();
  for (ArmedLink *armed = places.load(); armed != nullptr; armed = armed->next) {
    int what = armed->state.load();
    if (what != kStopAndDisconnect && what != kDisconnectOnly) continue;
    if (armed->owner.load() != self) continue;  // a parent's link, seen from a forked child
    if (!armed->state.compare_exchange_strong(what, kDisarmed)) continue;  // someone else sends
    const SOCKET link = armed->link.load();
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
  arm(theProcessLink, link);
  installOnce();
}

void noteStopSent() {
  int what = kStopAndDisconnect;
  theProcessLink.state.compare_exchange_strong(what, kDisconnectOnly);
}

void disarmLastChance() { theProcessLink.state = kDisarmed; }

void sendLastChanceStops() { sendStopCommands(); }

int armLastChanceLink(SOCKET link) {
  installOnce();
  for (ArmedLink *place = places.load(); place != nullptr; place = place->next) {
    int free = kDisarmed;
    if (place->index == 0 || !place->state.compare_exchange_strong(free, kTaking)) continue;
    arm(*place, link);
    return place->index;
  }
  // Every place is taken: a new one, published at the head of the list.
  std::lock_guard<std::mutex> lock(growing);
  ArmedLink *place = new ArmedLink;
  place->next = places.load();
  place->index = place->next->index + 1;
  arm(*place, link);
  places.store(place);
  return place->index;
}

void disarmLastChanceLink(int place) {
  if (place <= 0) return;
  if (ArmedLink *armed = placeAt(place)) armed->state = kDisarmed;
}
