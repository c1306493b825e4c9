// rangeview: live viewer for a 320 x 24 range sensor on a TCP link.
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <opencv2/highgui.hpp>
#include <opencv2/highgui/highgui_c.h>

#include "app/arguments.h"
#include "app/console_setup.h"
#include "app/frame_loop.h"
#include "device/last_chance.h"
#include "app/run_state.h"
#include "console/keyboard.h"
#include "console/recorder.h"
#include "platform/console.h"
#include "platform/files.h"
#include "device/protocol.h"
#include "app/receive_blocks.h"
#include "platform/socket_layer.h"
#include "device/sensor_stream.h"
#include "app/frame_images.h"
#include "viewer/image_windows.h"
#include "viewer/point_cloud.h"
#include "viewer/window_watch.h"

namespace {

// Disarms the last chance before closing, then closes the socket after waiting up to
// kDisconnectWaitMs for the peer, and ends Winsock use; it is only used after armLastChance.
void closeLink(SOCKET s) {
  disarmLastChance();
  closeAfterPeer(s, kDisconnectWaitMs);
  WSACleanup();
}

// Every exit path of main passes through this prompt so the message stays readable. After ENTER,
// status 0 exits right here, and any other status is returned for main to return.
int waitForEnter(int status) {
  printf("Press ENTER to exit.\n");
  // Must come before getchar, so that an interrupt during the wait ends the prompt instead of the
  // old stop handler clearing running.
  letInterruptAnswerThePrompt(status);
  getchar();
  if (status == 0) exit(0);
  return status;
}

// For failures after the link was armed: the link is closed before the message is printed and the
// prompt shown.
int failAfterClose(SOCKET s, const char *message) {
  closeLink(s);
  printf("%s", message);
  return waitForEnter(-1);
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  // Runs first so that --help and --version exit before any handler, calibration or socket is set
  // up.
  readViewerArguments(argc, argv);
  installStopHandlers();
  // Fills frameImages' calibration and maps, which processFrame's remap needs before the first
  // frame arrives.
  buildUndistortMaps();

  // The windows' toolkits end the process when there is no display; the
  // sensor must not be started for a viewer that cannot show it.
  if (!displayAvailable()) {
    printf("No display found: set DISPLAY, or run headless with xvfb-run -a rangeview\n");
    return waitForEnter(-1);
  }

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
    printf("WSAStartup failed!\n");
    return waitForEnter(-1);
  }
  SOCKET link = openSocket();
  if (link == INVALID_SOCKET) {
    WSACleanup();
    printf("Creat socket failed!\n");
    return waitForEnter(-1);
  }
  printf("Conneting ...\n");
  if (connectTo(link, kDeviceAddress, kDevicePort) == SOCKET_ERROR) {
    // The error is read right after the failed connect, before closesocket and WSACleanup run.
    const int error = WSAGetLastError();
    closesocket(link);
    WSACleanup();
    printf("Connect device failed!\n");
    // Whoever started the viewer from a menu sees where it looked.
    if (std::strcmp(kDeviceAddress, "127.0.0.1") == 0)
      printf("Tried %s, port %d (%s): the simulator on this machine; start rangesim first.\n", kDeviceAddress,
             kDevicePort, socketErrorText(error));
    else
      printf("Tried %s, port %d (%s): the sensor address this viewer was built for.\n", kDeviceAddress, kDevicePort,
             socketErrorText(error));
    return waitForEnter(-1);
  }
  printf("Device conneted!\n");
  // From here on, every path out goes through failAfterClose or the stop sequence, and both disarm
  // it.
  armLastChance(link);

  const StreamStart start = startSensorStream(link);
  // The ROI reply is copied into replyBytes whatever the outcome of the start.
  std::memcpy(replyBytes, start.reply, kRoiReplyBytes);
  if (start.failure == StreamStart::kRoiNotSent) {
    printf("send failed: %d\n", start.code);
    return failAfterClose(link, "Failed to send roi command! Please cut off device's power and try again.\n");
  }
  // A missing reply is only reported; the run ends only when a command could not be sent.
  if (!start.replied) printf("recv failed: %d\n", start.replyCode);  // the stream starts all the same
  if (start.failure == StreamStart::kStartNotSent) {
    printf("send failed: %d\n", start.code);
    return failAfterClose(link, "Failed to send start command! Please cut off device's power and try again.\n");
  }

  int originalTag = 0, undistortedTag = 1;
  createImageWindows(&originalTag, &undistortedTag);
  createViewerPointCloud(&argc, argv);
  printf("Start processing ...\n");
  printKeyHelp();

  // Returns when running is cleared or the link breaks, and in both cases the sensor is stopped
  // below.
  runFrameLoop(link, presentFrame);
  // A recording still open ends with the run: a file with no frame goes.
  closeRecording();

  // stopSensorStream calls the lambda, which notes that the stop was sent and waits kStopPauseMs
  // in cvWaitKey.
  const StreamStop stop = stopSensorStream(link, [] {
    noteStopSent();
    cvWaitKey(kStopPauseMs);
  });
  disarmLastChance();
  WSACleanup();
  // The stop result is checked only after Winsock is cleaned up, so these failures only print;
  // stop.code holds the failing send's error.
  if (!stop.stopSent) {
    printf("send failed: %d\n", stop.code);
    printf("Failed to send stop command! Please cut off device's power directly.\n");
    return waitForEnter(-1);
  }
  if (!stop.disconnectSent) {
    printf("send failed: %d\n", stop.code);
    printf("Failed to send disconnect command! Please cut off device's power directly.\n");
    return waitForEnter(-1);
  }
  printf("Device is successfully stopped and disconnected!\n");
  return waitForEnter(0);
}
