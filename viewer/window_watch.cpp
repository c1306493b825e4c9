#include "viewer/window_watch.h"

#ifdef _WIN32

// Windows always has a desktop, and no other program destroys our windows.
bool displayAvailable() { return true; }
bool watchedWindowDestroyed() { return false; }

#else

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

const char *const kWatchedNames[] = {"Original image", "Undistorted image", "Point Cloud"};
const int kWatchedCount = 3;
// The toolkits map their windows lazily; until all three are found, look
// again at most this often.
const int kSearchIntervalMs = 200;

struct WindowWatch {
  Display *display = nullptr;
  bool opened = false;
  Window windows[kWatchedCount] = {};
  long long lastSearchAt = -kSearchIntervalMs;
  bool destroyed = false;
};

WindowWatch watch;

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ownedByThisProcess(Window window) {
  static Atom pidAtom = XInternAtom(watch.display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool ours = true;  // a window without the property cannot be told apart
  if (XGetWindowProperty(watch.display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success && data != nullptr) {
    if (format == 32 && count == 1) ours = *(const unsigned long *)data == (unsigned long)getpid();
    XFree(data);
  }
  return ours;
}

// The window's name, alone or followed by " - " and a state (the player's
// titles: "Original image - frame 12/300, paused at 25 fps").
bool isWatchedTitle(const char *title, const char *name) {
  const size_t length = strlen(name);
  return strncmp(title, name, length) == 0 && (title[length] == '\0' || strncmp(title + length, " - ", 3) == 0);
}

void searchBelow(Window parent) {
  Window root, ancestor, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(watch.display, parent, &root, &ancestor, &children, &count)) return;
  for (unsigned int i = 0; i < count; i++) {
    char *name = nullptr;
    if (XFetchName(watch.display, children[i], &name) && name != nullptr) {
      for (int k = 0; k < kWatchedCount; k++)
        if (watch.windows[k] == 0 && isWatchedTitle(name, kWatchedNames[k]) && ownedByThisProcess(children[i])) {
          watch.windows[k] = children[i];
          XSelectInput(watch.display, children[i], StructureNotifyMask);
        }
      XFree(name);
    }
    searchBelow(children[i]);  // under a window manager, inside its frames
  }
  if (children) XFree(children);
}

bool allFound() {
  for (Window window : watch.windows)
    if (window == 0) return false;
  return true;
}

}  // namespace

bool displayAvailable() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool watchedWindowDestroyed() {
  if (!watch.opened) {
    watch.opened = true;
    watch.display = XOpenDisplay(nullptr);
  }
  if (watch.display == nullptr || watch.destroyed) return watch.destroyed;
  if (!allFound() && nowMs() - watch.lastSearchAt >= kSearchIntervalMs) {
    watch.lastSearchAt = nowMs();
    searchBelow(DefaultRootWindow(watch.display));
    XFlush(watch.display);
  }
  while (XPending(watch.display)) {
    XEvent event;
    XNextEvent(watch.display, &event);
    if (event.type != DestroyNotify) continue;
    for (Window window : watch.windows)
      if (window != 0 && event.xdestroywindow.window == window) watch.destroyed = true;
  }
  return watch.destroyed;
}

#endif
