#include "device/link_receiver.h"

#include <chrono>
#include <cstdlib>
#include <set>

#include "device/last_chance.h"
#include "device/sensor_stream.h"
#include "platform/process_id.h"
#include "platform/steady_time.h"

namespace {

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
  out.lost = framesProbablyLost(arrivals);
  return out;
}

void LinkReceiver::run() {
  long long handledUs = 0;  // from the last frame's arrival until its handler returned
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
      // A frame that was whole on the link when the last handler returned
      // waited for the receiver: the handler's time (a reader's full queue,
      // a slow disk) is not the sensor's silence.
      std::lock_guard<std::mutex> lock(figuresGuard_);
      lostBefore = noteLinkArrival(link_, atUs, link_.nextWasQueued ? handledUs : 0);
    }
    const bool keepGoing = onFrame_(link_.buffers, atUs, lostBefore);
    beginNextLinkFrame(link_);
    handledUs = steadyUs() - atUs;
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
  stopSent_ = stopSensorStream(link_.socket).disconnectSent;
  link_.socket = INVALID_SOCKET;
}
