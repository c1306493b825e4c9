#include "device/sensor_link.h"

void startSensorLink(SensorLink &link, long long nowMs) { startFrameReceiver(link.receiver, nowMs); }

FrameProgress takeLinkFrame(SensorLink &link, long long nowMs) {
  return takeQueuedFrameBytes(link.receiver, link.socket, nowMs);
}

void finishLinkFrame(SensorLink &link, long long atUs) {
  noteLinkArrival(link, atUs);
  beginNextLinkFrame(link);
}

long long noteLinkArrival(SensorLink &link, long long atUs, long long waitedUs) {
  return noteArrival(link.figures, atUs, link.nextWasQueued, waitedUs);
}

void beginNextLinkFrame(SensorLink &link) {
  beginNextFrame(link.receiver);
  // The receiver never takes bytes of the next frame: all of it is on the link.
  link.nextWasQueued = bytesQueued(link.socket) >= kFrameBytes;
}
