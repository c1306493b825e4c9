#include "device/link_receiver.h"

#include <chrono>
#include <cstdlib>
#include <set>

#include "device/last_chance.h"
#include "platform/process_id.h"

namespace {

long long steadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Every receiver running in this process, ended at exit before anything
// they use is torn down.
std::mutex runningGuard;
std::set<LinkReceiver *> running;
std::once_flag exitHookInstalled;

void endEveryReceiver() {
  std::set<LinkReceiver *> left;
  {
    std::lock_guard<std::mutex> lock(runningGuard);
    left = running;
  }
  for (LinkReceiver *receiver : left)
    if (receiver->inOwnerProcess()) receiver->end();
  for (LinkReceiver *receiver : left)
    if (receiver->inOwnerProcess()) receiver->join();
}

bool sendAll(SOCKET s, const char *data, int length) {
  for (int sent = 0; sent < length;) {
    const int result = sendSome(s, data + sent, length - sent);
    if (result <= 0) return false;
    sent += result;
  }
  return true;
}

}  // namespace

LinkReceiver::LinkReceiver(SOCKET socket, FrameHandler onFrame, EndHandler onEnd)
    : onFrame_(std::move(onFrame)), onEnd_(std::move(onEnd)), owner_(currentProcessId()) {
  link_.receiver.printFailures = false;
  link_.socket = socket;
  startSensorLink(link_, steadyUs() / 1000);
  lastChancePlace_ = armLastChanceLink(socket);
  {
    std::lock_guard<std::mutex> lock(runningGuard);
    running.insert(this);
  }
  // After the last-chance hook: exit handlers run in reverse, so receivers
  // end before the last chance looks at their links.
  std::call_once(exitHookInstalled, [] { atexit(endEveryReceiver); });
  thread_ = new std::thread([this] { run(); });
}

LinkReceiver::~LinkReceiver() {
  if (!inOwnerProcess()) {
    // The child's copy, when the parent still had the link at the fork; the
    // parent's link is untouched. thread_ is the parent's: not joinable here.
    if (link_.socket != INVALID_SOCKET) closesocket(link_.socket);
    return;
  }
  end();
  join();
  {
    std::lock_guard<std::mutex> lock(runningGuard);
    running.erase(this);
  }
  delete thread_;
}

bool LinkReceiver::inOwnerProcess() const { return currentProcessId() == owner_; }

void LinkReceiver::end() { endAsked_ = true; }

void LinkReceiver::join() {
  std::lock_guard<std::mutex> lock(joining_);
  if (joined_ || !inOwnerProcess()) return;
  thread_->join();
  joined_ = true;
}

LinkFigures LinkReceiver::figures() const {
  std::lock_guard<std::mutex> lock(figuresGuard_);
  LinkFigures out;
  const ArrivalFigures &arrivals = link_.figures;
  out.frames = arrivals.frames;
  out.rate = meanRate(arrivals);
  out.medianGapMs = medianMeasuredGapMs(arrivals);
  out.longestGapMs = longestGapMs(arrivals);
  out.lost = losses_.lost;
  out.lostOverRun = framesProbablyLost(arrivals, out.medianGapMs);
  return out;
}

void LinkReceiver::run() {
  while (!endAsked_) {
    const long long nowMs = steadyUs() / 1000;
    const FrameProgress progress = takeLinkFrame(link_, nowMs);
    if (progress == kLinkFailed) {
      failureCode_ = link_.receiver.failureCode;
      linkFailed_ = true;
      break;
    }
    if (progress == kFrameIncomplete) {
      waitReadable(link_.socket, kPollMs);
      continue;
    }
    const long long atUs = steadyUs();  // the frame's last bytes just came
    long long lostBefore = 0;
    {
      std::lock_guard<std::mutex> lock(figuresGuard_);
      const long before = link_.figures.frames;
      const long long previousUs = link_.figures.lastAtUs;
      if (before > 0) lostBefore = countLostBefore(losses_, (atUs - previousUs) / 1000.0);
      noteLinkArrival(link_, atUs);
    }
    const bool keepGoing = onFrame_(link_.buffers, atUs, lostBefore);
    beginNextLinkFrame(link_);
    if (!keepGoing) break;
    // Time the handler took (a reader's full queue) is not the sensor's silence.
    link_.receiver.lastByteAt = steadyUs() / 1000;
  }
  ended_ = true;
  stopSensor();
  onEnd_();
}

void LinkReceiver::stopSensor() {
  disarmLastChanceLink(lastChancePlace_);
  const bool stopped = sendAll(link_.socket, kStopCommand, kCommandLength);
  stopSent_ = stopped && sendAll(link_.socket, kDisconnectCommand, kCommandLength);
  closeAfterPeer(link_.socket, kDisconnectWaitMs);
  link_.socket = INVALID_SOCKET;
}
