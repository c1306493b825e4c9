// A thread of a link's own that takes its frames off the socket as they
// come, whatever its owner is doing, and times each as its last bytes come
// off the socket (microseconds on the steady clock, which on Linux is
// CLOCK_MONOTONIC, the clock of Python's time.monotonic()).
//
// It owns the socket from its start (the stream started) to its end: when
// it ends, asked to or because the link failed or its owner's frame handler
// said so, it tells the sensor to stop and disconnect and closes the socket.
// Until then the last-chance stop covers the link. Every receiver still
// running when the process exits is ended and joined first, so the sensor
// hears the stop sequence after the last frame was handled. In a child
// forked from the owner, the receiver is the parent's: ending it there only
// lets go of the child's copy of the socket, and sends nothing.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "device/arrival_figures.h"
#include "device/sensor_link.h"

// The figures so far, as one consistent copy.
struct LinkFigures {
  long frames = 0;
  double rate = 0, medianGapMs = 0, longestGapMs = 0;
  long long lost = 0;  // the sum of the frames' lostBefore: frames the link probably lost
};

class LinkReceiver {
 public:
  // On the receiver's thread, for each whole frame: its bytes, its arrival
  // and the frames the link lost just before it. False ends the link.
  using FrameHandler = std::function<bool(const FrameBuffers &bytes, long long atUs, long long lostBefore)>;
  // On the receiver's thread, last: the sensor has been told to stop.
  using EndHandler = std::function<void()>;

  // `socket`: connected, the stream just started.
  LinkReceiver(SOCKET socket, FrameHandler onFrame, EndHandler onEnd);
  ~LinkReceiver();  // end() and join()
  LinkReceiver(const LinkReceiver &) = delete;
  LinkReceiver &operator=(const LinkReceiver &) = delete;

  // Asks the thread to end; returns at once. It notices within kPollMs.
  void end();
  // Waits until the thread has ended and the sensor was told to stop.
  void join();
  // The thread has left its loop (the stop sequence may still be under way).
  bool ended() const { return ended_; }
  // The link failed: the socket library's code (0: the sensor closed it),
  // valid once ended() and only when linkFailed().
  bool linkFailed() const { return linkFailed_; }
  int failureCode() const { return failureCode_; }
  LinkFigures figures() const;
  // The stop and disconnect commands went out whole (valid once joined).
  bool stopSent() const { return stopSent_; }
  bool inOwnerProcess() const;

  static const int kPollMs = 25;

 private:
  void run();
  void stopSensor();

  SensorLink link_;
  FrameHandler onFrame_;
  EndHandler onEnd_;
  unsigned long owner_;
  int lastChancePlace_ = -1;
  std::atomic<bool> endAsked_{false}, ended_{false}, linkFailed_{false};
  std::atomic<int> failureCode_{0};
  std::atomic<bool> stopSent_{false};
  mutable std::mutex figuresGuard_;
  std::thread *thread_;  // left alone in a forked child, where it does not run
  std::mutex joining_;
  bool joined_ = false;
};
