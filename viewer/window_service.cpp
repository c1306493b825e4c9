#include "viewer/window_service.h"

#include <GL/freeglut.h>
#include <opencv2/highgui.hpp>

#include "viewer/image_windows.h"
#include "viewer/window_watch.h"

ServedWindows serviceWindowEvents(void (*takeKey)(int code), bool (*runEventsAtOnce)()) {
  ServedWindows served;
  auto takeWatchedKeys = [&] {
    for (int key; (key = nextWindowKey()) >= 0;) served.keyArrived = true, takeKey(key);
  };
  takeWatchedKeys();
  glutMainLoopEvent();
  int key = -1;
  if (!(runEventsAtOnce != nullptr && windowKeysWatched() && runEventsAtOnce())) key = cv::waitKeyEx(1);
  if (windowKeysWatched()) {
    // The watch has every key, the toolkit's one included.
    served.keyArrived = served.keyArrived || key >= 0;
    takeWatchedKeys();
  } else {
    // The toolkit's wait gives one key a call; the rest are polled.
    for (; key >= 0; key = cv::pollKey()) served.keyArrived = true, takeKey(key);
  }
  served.windowGone = imageWindowClosed() || watchedWindowDestroyed();
  return served;
}
