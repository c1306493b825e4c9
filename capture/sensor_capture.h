// One sensor recorded by a receiver thread of its own into a frame sink:
// connected, started with the viewer's commands, each frame decoded as the
// record file holds it and handed to the sink. The receiver tells the
// sensor to stop however the capture ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/frame_sink.h"
#include "device/link_receiver.h"
#include "pipeline/sensor_pose.h"

struct SensorAddress {
  std::string name;  // the user's, for messages and the sensor's group or file
  std::string address;
  int port = 0;
  std::optional<SensorPose> pose;  // its place on the rig, kept in its store group's attributes
};

class SensorCapture {
 public:
  // `frameLimit` 0: no limit; the capture ends by itself after that many.
  SensorCapture(SensorAddress sensor, long frameLimit)
      : sensor_(std::move(sensor)), frameLimit_(frameLimit), frame_(new RecordFrame()) {}

  ~SensorCapture();  // a link connected but never started is told to stop
  SensorCapture(const SensorCapture &) = delete;
  SensorCapture &operator=(const SensorCapture &) = delete;

  // Connects, sends the region and start commands and starts receiving
  // into `sink`; false after printing why, as the viewer says it.
  bool start(FrameSink &sink) {
    sink_ = &sink;
    return connect() && startStream(sink);
  }
  // The same in two steps, for an owner that opens its output in between:
  // no stream is started that could not be kept.
  bool connect();
  bool startStream(FrameSink &sink);
  // A link connected and not started: closed, told to stop when it had
  // been sent a command.
  void disconnect();
  void end();   // asks the receiver to end; returns at once
  void join();  // waits until it has, and the sensor was told to stop
  bool started() const { return receiver_ != nullptr; }
  bool ended() const { return !receiver_ || receiver_->ended(); }

  // How it ended, valid once ended().
  bool reachedLimit() const { return reachedLimit_; }
  bool linkFailed() const { return receiver_ && receiver_->linkFailed(); }
  int failureCode() const { return receiver_ ? receiver_->failureCode() : 0; }
  bool writeFailed() const { return writeFailed_; }
  std::string writeFailure() const;
  bool stopSent() const { return receiver_ && receiver_->stopSent(); }

  LinkFigures figures() const { return receiver_ ? receiver_->figures() : LinkFigures(); }
  const SensorAddress &sensor() const { return sensor_; }
  FrameSink &sink() { return *sink_; }  // once start or startStream was called

 private:
  bool onFrame(const FrameBuffers &bytes, long long atUs);

  SensorAddress sensor_;
  FrameSink *sink_ = nullptr;
  long frameLimit_;
  long frames_ = 0;                    // the receiver thread's
  std::unique_ptr<RecordFrame> frame_;  // the receiver thread's
  std::atomic<bool> reachedLimit_{false}, writeFailed_{false};
  mutable std::mutex failureGuard_;
  std::string writeFailure_;
  SOCKET link_ = INVALID_SOCKET;  // connected, until the receiver owns it
  bool commandsSent_ = false;
  int lastChancePlace_ = -1;
  std::unique_ptr<LinkReceiver> receiver_;
};
