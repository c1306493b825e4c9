// Frames per second the transfer functions take from a sensor (or rangesim
// --fps 1000) with nothing else in the loop: link_rate [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/protocol.h"
#include "device/sensor_stream.h"
#include "device/transport.h"

int main(int argc, char **argv) {
  // The measuring time defaults to 3 seconds.
  const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET link = connectSensor(kDeviceAddress, kDevicePort).socket;
  if (link == INVALID_SOCKET) {
    printf("Connect device failed!\n");
    return 1;
  }
  // Even when the stream did not start, a stop is sent before quitting.
  if (startSensorStream(link).failure != StreamStart::kStarted) {
    stopSensorStream(link);
    printf("The stream did not start\n");
    return 1;
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  long frames = 0;
  double elapsed = 0;
  static char distance[kBlockBytes], amplitude[kBlockBytes], trailer[kTrailerBytes];
  // Elapsed time is checked only after each whole frame, so a run can go past the given time by
  // one frame.
  while (elapsed < seconds) {
    // A failed read of either block ends the count, and the frame in progress is not counted.
    if (!receiveAll(link, distance, kBlockBytes)) break;
    if (!receiveAll(link, amplitude, kBlockBytes)) break;
    receiveAll(link, trailer, kTrailerBytes);
    frames++;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  stopSensorStream(link);
  WSACleanup();
  // For example, 3000 frames in 3.00 s print 1000.0 frames per second, and MB/s is frames times
  // kFrameBytes over elapsed seconds, divided by 1e6.
  printf("%ld frames in %.2f s: %.1f frames per second, %.1f MB/s\n", frames, elapsed, frames / elapsed,
         frames * (double)kFrameBytes / elapsed / 1e6);
  return 0;
}
