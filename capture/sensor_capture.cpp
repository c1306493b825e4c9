/*
 * Drives one sensor's capture in order: connect() opens the link and arms the crash fallback,
 * startStream() sends the start commands and hands the socket to a LinkReceiver whose thread calls
 * onFrame for each frame, and disconnect() closes a link that got no further.
 */
#include "capture/sensor_capture.h"

#include <cstdio>

#include "device/last_chance.h"
#include "device/protocol.h"
#include "device/sensor_stream.h"
#include "record/frame_decode.h"

bool SensorCapture::connect() {
  printf("Conneting ...\n");
  const SensorConnection connection = connectSensor(sensor_.address, sensor_.port);
  if (connection.socket == INVALID_SOCKET) {
    printf("Connect device failed! (%s:%d: %s)\n", sensor_.address.c_str(), sensor_.port,
           socketErrorText(connection.code));
    return false;
  }
  printf("Device conneted!\n");
  link_ = connection.socket;
  // From the first command on, a crash still tells the sensor to stop.
  lastChancePlace_ = armLastChanceLink(link_);
  return true;
}

bool SensorCapture::startStream(FrameSink &sink) {
  sink_ = &sink;
  // Set before sending, so a start that fails below still sends stop through disconnect().
  commandsSent_ = true;
  const StreamStart start = startSensorStream(link_);
  if (start.failure == StreamStart::kRoiNotSent || start.failure == StreamStart::kStartNotSent)
    printf("send failed: %d\n", start.code);
  else if (!start.replied)
    printf("recv failed: %d\n", start.replyCode);  // the stream still starts, as the viewer's does
  // Only failure decides: a missing reply is printed above, yet the stream still counts as
  // started.
  if (start.failure != StreamStart::kStarted) {
    disconnect();
    return false;
  }
  receiver_ = std::make_unique<LinkReceiver>(
      link_, [this](const FrameBuffers &bytes, long long atUs, long long) { return onFrame(bytes, atUs); }, [] {});
  disarmLastChanceLink(lastChancePlace_);  // the receiver's own covers it now
  // The receiver owns the socket now; clearing link_ keeps disconnect() and the destructor from
  // stopping it again.
  link_ = INVALID_SOCKET;
  return true;
}

void SensorCapture::disconnect() {
  if (link_ == INVALID_SOCKET) return;
  disarmLastChanceLink(lastChancePlace_);
  if (commandsSent_) stopSensorStream(link_);
  else closeAfterPeer(link_, kDisconnectWaitMs);  // nothing was started: nothing to stop
  link_ = INVALID_SOCKET;
}

SensorCapture::~SensorCapture() { disconnect(); }

// On the receiver's thread.
bool SensorCapture::onFrame(const FrameBuffers &bytes, long long atUs) {
  decodeRecordFrame(bytes.distance, bytes.amplitude, *frame_);
  std::string reason;
  // The reason is stored under the lock because writeFailure() reads it from another thread;
  // returning false, as at the frame limit, ends the receiver.
  if (!sink_->put(*frame_, atUs, reason)) {
    std::lock_guard<std::mutex> lock(failureGuard_);
    writeFailure_ = reason;
    writeFailed_ = true;
    return false;
  }
  // Only frames the sink took are counted: with frameLimit_ 3, the third successful put returns
  // false here.
  if (frameLimit_ > 0 && ++frames_ >= frameLimit_) {
    reachedLimit_ = true;
    return false;
  }
  return true;
}

void SensorCapture::end() {
  if (receiver_) receiver_->end();
}

void SensorCapture::join() {
  if (receiver_) receiver_->join();
}

std::string SensorCapture::writeFailure() const {
  std::lock_guard<std::mutex> lock(failureGuard_);
  return writeFailure_;
}
