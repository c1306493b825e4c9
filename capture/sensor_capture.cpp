#include "capture/sensor_capture.h"

#include <cstdio>

#include "device/last_chance.h"
#include "device/protocol.h"
#include "device/transport.h"
#include "record/frame_decode.h"

bool SensorCapture::start() {
  printf("Conneting ...\n");
  SOCKET link = openSocket();
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)sensor_.port);
  peer.sin_addr.s_addr = inet_addr(sensor_.address.c_str());
  if (link == INVALID_SOCKET || connectSocket(link, &peer) == SOCKET_ERROR) {
    printf("Connect device failed! (%s:%d: %s)\n", sensor_.address.c_str(), sensor_.port,
           socketErrorText(WSAGetLastError()));
    if (link != INVALID_SOCKET) closesocket(link);
    return false;
  }
  printf("Device conneted!\n");
  // From the first command on, a crash still tells the sensor to stop.
  const int place = armLastChanceLink(link);
  unsigned char reply[kRoiReplyBytes];
  const bool started = sendAll(link, kRoiCommand, kCommandLength) &&
                       receiveAll(link, (char *)reply, kRoiReplyBytes) &&
                       sendAll(link, kStartCommand, kCommandLength);
  if (!started) {
    disarmLastChanceLink(place);
    sendAll(link, kStopCommand, kCommandLength);
    sendAll(link, kDisconnectCommand, kCommandLength);
    closeAfterPeer(link, kDisconnectWaitMs);
    return false;
  }
  receiver_ = std::make_unique<LinkReceiver>(
      link, [this](const FrameBuffers &bytes, long long atUs, long long) { return onFrame(bytes, atUs); }, [] {});
  disarmLastChanceLink(place);  // the receiver's own covers it now
  return true;
}

// On the receiver's thread.
bool SensorCapture::onFrame(const FrameBuffers &bytes, long long atUs) {
  decodeRecordFrame(bytes.distance, bytes.amplitude, *frame_);
  std::string reason;
  if (!sink_.put(*frame_, atUs, reason)) {
    std::lock_guard<std::mutex> lock(failureGuard_);
    writeFailure_ = reason;
    writeFailed_ = true;
    return false;
  }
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
