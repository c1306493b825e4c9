// A sensor's stream, started and stopped by the one exchange every program
// uses: connect; the ROI command, its 4-byte reply and the start command;
// and at the end the stop command, the disconnect command and a close that
// waits for the sensor's own. Nothing here prints: each step's outcome is a
// value, and each program says it in its own words.
#pragma once

#include <functional>
#include <string>

#include "device/protocol.h"
#include "platform/socket_layer.h"

// Asked between the steps of a wait; false stops it (a stop signal, Ctrl-C).
typedef bool (*KeepWaiting)(void *context);

// Every byte of a 50-byte command, or false with the socket library's last
// error set.
bool sendCommand(SOCKET s, const char *command);

struct SensorConnection {
  SOCKET socket = INVALID_SOCKET;  // connected, or INVALID_SOCKET
  int code = 0;                    // the socket library's code when it failed
  bool noSocket = false;           // the socket itself could not be made
};
// Connects `s` to address:port (a dotted IPv4 address): 0, or SOCKET_ERROR
// with the last error set.
int connectTo(SOCKET s, const std::string &address, int port, KeepWaiting keepWaiting = nullptr,
              void *context = nullptr);
// A new socket connected to address:port.
SensorConnection connectSensor(const std::string &address, int port, KeepWaiting keepWaiting = nullptr,
                               void *context = nullptr);

struct StreamStart {
  enum Failure { kStarted, kRoiNotSent, kStartNotSent, kInterrupted } failure = kStarted;
  int code = 0;           // the socket library's code of a failed send
  bool replied = false;   // the ROI reply came whole
  int replyCode = 0;      // when it did not, why: the receive's code (0: the sensor closed the link)
  unsigned char reply[kRoiReplyBytes] = {};
};
// The ROI command, its reply, the start command. A reply that does not come
// (the time-out, a close) is noted and the start command still goes: the
// sensor may stream without answering, and a silent one fails the first
// frame's time-out. Without `keepWaiting` the reply is waited for as a
// receive waits (kReceiveTimeoutMs); with it, in steps of 100 ms that ask it.
StreamStart startSensorStream(SOCKET s, KeepWaiting keepWaiting = nullptr, void *context = nullptr);

struct StreamStop {
  bool stopSent = false, disconnectSent = false;
  int code = 0;  // the socket library's code of the send that failed
};
// The stop command; once it went, `between` (a pause the caller wants: the
// viewer's), then the disconnect command (a link that took no stop takes no
// disconnect either); then closes the socket after the
// sensor's close (kDisconnectWaitMs at most). Always closes the socket.
StreamStop stopSensorStream(SOCKET s, const std::function<void()> &between = {});
