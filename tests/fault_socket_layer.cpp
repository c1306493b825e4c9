// The socket layer's entry points with faults on demand, forwarding to the
// platform otherwise.
#include "tests/fault_socket_layer.h"

#include <cstdlib>
#include <cstring>

#include "platform/socket_layer.h"

// Shared by every wrapper below: the flags and counts set here or by the environment decide each
// call's fault, and the counters record how many calls were made.
SocketFaults socketFaults;

namespace {
// rangeview_faults reads its fault from RANGEVIEW_FAULT: "startup",
// "socket" or "send:N".
struct FaultsFromEnvironment {
  // Runs during static initialization, before main, so the fault is in place before any socket
  // call.
  FaultsFromEnvironment() {
    const char *fault = getenv("RANGEVIEW_FAULT");
    if (fault == nullptr) return;
    if (strcmp(fault, "startup") == 0) socketFaults.failStartup = true;
    if (strcmp(fault, "socket") == 0) socketFaults.failSocket = true;
    if (strncmp(fault, "send:", 5) == 0) socketFaults.failSendCall = atoi(fault + 5);
  }
} faultsFromEnvironment;
}  // namespace

#ifndef _WIN32
int WSAStartup(unsigned short, WSADATA *) {
  if (socketFaults.failStartup) return 10091;  // WSASYSNOTREADY
  return 0;
}
#endif

// On a fault it sets the error code before returning INVALID_SOCKET, so callers read WSAEMFILE as
// the reason.
SOCKET openSocket() {
  if (socketFaults.failSocket) {
    WSASetLastError(WSAEMFILE);
    return INVALID_SOCKET;
  }
  return platformOpenSocket();
}

int sendSome(SOCKET s, const char *data, int length) {
  // The failing call is counted too: with "send:3" the third call fails and later ones forward.
  if (++socketFaults.sendCalls == socketFaults.failSendCall) {
    WSASetLastError(WSAECONNRESET);
    return SOCKET_ERROR;
  }
  // A positive cap forces short sends; with length 1000 and a cap of 64, at most 64 bytes go out
  // per call.
  if (socketFaults.maxSendBytes > 0 && length > socketFaults.maxSendBytes) length = socketFaults.maxSendBytes;
  return platformSendSome(s, data, length);
}

int receiveSome(SOCKET s, char *buffer, int length) {
  socketFaults.receiveCalls++;
  return platformReceiveSome(s, buffer, length);
}
