/*
 * Builds the connected pair for each test: a listener on a free loopback port, the viewer's end
 * connected to it, the sensor's end accepted, then the listener closed. sensorSends and
 * closeSensor act on the sensor's end and then pause, so the viewer's end sees the effect before
 * the test looks.
 */
#include "tests/loopback_pair.h"

#include <chrono>
#include <thread>

void LoopbackPair::SetUp() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  int port = 0;
  // Port 0 leaves the choice of port to the system; the port filled in here is the one the viewer
  // connects to below.
  const SOCKET listener = listenOn("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)port);
  peer.sin_addr.s_addr = inet_addr("127.0.0.1");
  viewer = platformOpenSocket();
  ASSERT_EQ(connectSocket(viewer, &peer), 0);
  sensor = acceptClient(listener);
  closesocket(listener);
  ASSERT_NE(sensor, INVALID_SOCKET);
}

void LoopbackPair::TearDown() {
  if (viewer != INVALID_SOCKET) closesocket(viewer);
  closeSensor();
  viewer = INVALID_SOCKET;
  WSACleanup();
}

void LoopbackPair::sensorSends(const void *data, int length) {
  const int before = bytesQueued(viewer);
  int sent = 0;
  while (sent < length) {
    const int n = platformSendSome(sensor, (const char *)data + sent, length - sent);
    ASSERT_GT(n, 0);
    sent += n;
  }
  // Polls each millisecond for up to about a second until the viewer's queue has grown by length;
  // if the bytes never arrive it returns without failing.
  for (int wait = 0; wait < 1000 && bytesQueued(viewer) < before + length; wait++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackPair::closeSensor() {
  if (sensor != INVALID_SOCKET) closesocket(sensor);
  sensor = INVALID_SOCKET;
  // Time for the close to reach the viewer's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void LoopbackPair::setViewerReceiveTimeout(int ms) {
#ifdef _WIN32
  const DWORD timeout = (DWORD)ms;
  setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof(timeout));
#else
  const timeval timeout = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
#endif
}
