// A connected TCP pair on loopback, made through the socket layer on every
// platform: the viewer's end opened and connected as the viewer does it,
// the sensor's end accepted as a server does.
#pragma once

#include <gtest/gtest.h>

#include "platform/socket_layer.h"

struct LoopbackPair : ::testing::Test {
  SOCKET viewer = INVALID_SOCKET;
  SOCKET sensor = INVALID_SOCKET;

  void SetUp() override;
  void TearDown() override;
  // Sends from the sensor's end and waits until the bytes are queued at the
  // viewer's end, so a non-blocking look there sees them.
  void sensorSends(const void *data, int length);
  void closeSensor();
  // The viewer's receive time-out, shortened for a test.
  void setViewerReceiveTimeout(int ms);
};
