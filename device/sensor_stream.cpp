/*
 * Runs the connect, start and stop exchanges with a sensor and reports each outcome in a struct
 * instead of printing it. startSensorStream sends the ROI command, reads its 4-byte reply and then
 * sends the start command. stopSensorStream sends stop and then disconnect, and closes the socket.
 * The reply is read either by one bounded receive or, when a keepWaiting callback is given, in 100
 * ms polls that ask the callback.
 */
#include "device/sensor_stream.h"

#include "platform/steady_time.h"

namespace {

const int kReplyStepMs = 100;

// The reply, as a receive bounded by the socket's time-out would take it.
bool receiveReply(SOCKET s, StreamStart &start) {
  for (int got = 0; got < kRoiReplyBytes;) {
    const int result = receiveSome(s, (char *)start.reply + got, kRoiReplyBytes - got);
    if (result <= 0) {
      // A result of 0 means the sensor closed the link, so 0 is stored rather than a socket error
      // code.
      start.replyCode = result == 0 ? 0 : WSAGetLastError();
      return false;
    }
    got += result;
  }
  return true;
}

// The reply in short steps, asking keepWaiting between them.
bool receiveReplyInSteps(SOCKET s, StreamStart &start, KeepWaiting keepWaiting, void *context) {
  // The stepped wait is bounded by the same kReceiveTimeoutMs a plain receive would honour.
  const long long deadline = nowMs() + kReceiveTimeoutMs;
  for (int got = 0; got < kRoiReplyBytes;) {
    // The callback is asked before each wait, so a stop request is noticed within one 100 ms step.
    if (!keepWaiting(context)) {
      start.failure = StreamStart::kInterrupted;
      return false;
    }
    const int ready = waitReadable(s, kReplyStepMs);
    if (ready > 0) {
      const int result = receiveSome(s, (char *)start.reply + got, kRoiReplyBytes - got);
      if (result <= 0) {
        start.replyCode = result == 0 ? 0 : WSAGetLastError();
        return false;
      }
      got += result;
    } else if (ready == SOCKET_ERROR || nowMs() >= deadline) {
      // A wait that ran out sets a time-out error, so replyCode matches what a timed-out receive
      // reports. A failed wait keeps its own error.
      if (ready != SOCKET_ERROR) setReceiveTimedOut();
      start.replyCode = WSAGetLastError();
      return false;
    }
  }
  return true;
}

}  // namespace

bool sendCommand(SOCKET s, const char *command) {
  for (int sent = 0; sent < kCommandLength;) {
    const int result = sendSome(s, command + sent, kCommandLength - sent);
    // A result of 0 sends nothing and the loop tries again; only a negative result fails.
    if (result < 0) return false;
    sent += result;
  }
  return true;
}

int connectTo(SOCKET s, const std::string &address, int port, KeepWaiting keepWaiting, void *context) {
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)port);
  peer.sin_addr.s_addr = inet_addr(address.c_str());
  return connectSocket(s, &peer, keepWaiting, context);
}

SensorConnection connectSensor(const std::string &address, int port, KeepWaiting keepWaiting, void *context) {
  SensorConnection connection;
  const SOCKET s = openSocket();
  if (s == INVALID_SOCKET) {
    connection.noSocket = true;
    connection.code = WSAGetLastError();
    return connection;
  }
  // The socket is closed on a failed connect, so the returned connection owns a socket only when
  // it succeeded.
  if (connectTo(s, address, port, keepWaiting, context) == SOCKET_ERROR) {
    connection.code = WSAGetLastError();
    closesocket(s);
    return connection;
  }
  connection.socket = s;
  return connection;
}

StreamStart startSensorStream(SOCKET s, KeepWaiting keepWaiting, void *context) {
  StreamStart start;
  if (!sendCommand(s, kRoiCommand)) {
    start.failure = StreamStart::kRoiNotSent;
    start.code = WSAGetLastError();
    return start;
  }
  // A missing reply does not stop the start command; only an interruption does, via the check
  // below.
  start.replied = keepWaiting ? receiveReplyInSteps(s, start, keepWaiting, context) : receiveReply(s, start);
  if (start.failure == StreamStart::kInterrupted) return start;
  if (!sendCommand(s, kStartCommand)) {
    start.failure = StreamStart::kStartNotSent;
    start.code = WSAGetLastError();
  }
  return start;
}

StreamStop stopSensorStream(SOCKET s, const std::function<void()> &between) {
  StreamStop stop;
  stop.stopSent = sendCommand(s, kStopCommand);
  if (stop.stopSent) {
    if (between) between();
    stop.disconnectSent = sendCommand(s, kDisconnectCommand);
  }
  // When the stop send failed, disconnect was never tried, so the code is the one left by the
  // failed stop send.
  if (!stop.disconnectSent) stop.code = WSAGetLastError();
  // Runs on every path, whether or not the sends succeeded.
  closeAfterPeer(s, kDisconnectWaitMs);
  return stop;
}
