/*
 * Blocking send and receive of an exact byte count, printing failures to stdout. The code of the
 * last receive failure is kept in a file-level variable for receiveFailureCode.
 */
#include "device/transport.h"

#include <cstdio>

bool sendAll(SOCKET s, const char *data, int length) {
  for (int sent = 0; sent < length;) {
    const int result = sendSome(s, data + sent, length - sent);
    if (result < 0) {
      printf("send failed: %d\n", WSAGetLastError());
      return false;
    }
    sent += result;
  }
  return true;
}

bool receiveAll(SOCKET s, char *buffer, int length) {
  int received = 0;
  while (true) {
    int result = receiveSome(s, buffer + received, length - received);
    // A result of 0 (the peer closed) also fails; the code printed is then the library's last
    // error.
    if (result <= 0) {
      printReceiveFailure();
      return false;
    }
    received += result;
    if (received == length) return true;
  }
}

namespace {
int lastReceiveFailure = 0;
}  // namespace

void printReceiveFailure() {
  lastReceiveFailure = WSAGetLastError();
  printf("recv failed: %d\n", lastReceiveFailure);
}

int receiveFailureCode() { return lastReceiveFailure; }
