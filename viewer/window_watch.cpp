#include "viewer/window_watch.h"
#include "platform/steady_time.h"

#ifdef _WIN32

#include <windows.h>

#include <deque>
#include <map>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/highgui/highgui_c.h>

namespace {

// freeglut's message pump dispatches every message of the thread, the image
// windows' keys among them, and the image toolkit sees a key only when its
// own wait takes the message first: keys typed there are caught in the
// windows' procedures instead, whoever dispatches them.
struct KeyCatcher {
  std::map<HWND, WNDPROC> before;  // the procedure each caught window had
  std::deque<int> keys;
  std::string extraTitle;
  std::vector<std::string> moreTitles;
};

KeyCatcher catcher;
const size_t kMostKeysKept = 4096;

bool isNavigationKey(WPARAM key) {
  return key == VK_HOME || key == VK_END || key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN ||
         key == VK_PRIOR || key == VK_NEXT || key == VK_DELETE || key == VK_INSERT;
}

LRESULT CALLBACK catchKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Characters as they are (Enter 13, Backspace 8, Esc 27); the keys that
  // make none as the image toolkit reports them (Left 0x250000).
  if (catcher.keys.size() < kMostKeysKept) {
    if (message == WM_CHAR) catcher.keys.push_back((int)wParam);
    else if (message == WM_KEYDOWN && isNavigationKey(wParam)) catcher.keys.push_back((int)(wParam << 16));
  }
  auto found = catcher.before.find(window);
  if (found == catcher.before.end()) return DefWindowProcW(window, message, wParam, lParam);
  const WNDPROC before = found->second;
  if (message == WM_NCDESTROY) catcher.before.erase(found);
  return CallWindowProcW(before, window, message, wParam, lParam);
}

void catchKeysOf(HWND window) {
  if (window == nullptr || (WNDPROC)GetWindowLongPtrW(window, GWLP_WNDPROC) == catchKeys) return;
  catcher.before[window] = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)catchKeys);
}

// The image window named `title` and its frame, once the toolkit has made them.
void catchKeysOf(const char *title) {
  HWND image = nullptr;
  try {
    image = (HWND)cvGetWindowHandle(title);
  } catch (const cv::Exception &) {
    return;  // not made yet, or closed
  }
  catchKeysOf(image);
  catchKeysOf(GetParent(image));
}

}  // namespace

// Windows always has a desktop, and no other program destroys our windows.
bool displayAvailable() { return true; }
bool watchedWindowDestroyed() { return false; }
void adoptPointCloudWindow() {}
bool windowKeysWatched() { return true; }

int nextWindowKey() {
  if (catcher.keys.empty()) {
    catchKeysOf("Original image");
    catchKeysOf("Undistorted image");
    if (!catcher.extraTitle.empty()) catchKeysOf(catcher.extraTitle.c_str());
    for (const std::string &title : catcher.moreTitles) catchKeysOf(title.c_str());
    // Messages waiting reach the procedures; freeglut's own go to freeglut.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (catcher.keys.empty()) return -1;
  const int key = catcher.keys.front();
  catcher.keys.pop_front();
  return key;
}

// Woken by any message for this thread's windows.
void waitForWindowNews(int timeoutMs) {
  if (!catcher.keys.empty()) return;
  MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)timeoutMs, QS_ALLINPUT);
}

void watchExtraWindow(const char *title) { catcher.extraTitle = title ? title : ""; }
bool extraWindowDestroyed() { return false; }
void watchMoreImageWindows(const std::vector<std::string> &titles) { catcher.moreTitles = titles; }

#else

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>

namespace {

// The slots of the windows watched: these four, then any more image windows.
enum { kOriginal, kUndistorted, kCloud, kExtra, kFixedSlots };
// The toolkits map their windows lazily; until all are found, look again
// at most this often.
const int kSearchIntervalMs = 200;
const size_t kMostKeysKept = 4096;

struct WindowWatch {
  Display *display = nullptr;
  bool opened = false;
  std::vector<Window> windows = std::vector<Window>(kFixedSlots, 0);
  std::vector<std::string> names = {"Original image", "Undistorted image", "Point Cloud", ""};  // kExtra's: none yet
  long long lastSearchAt = -kSearchIntervalMs;
  bool destroyed = false;
  bool extraDestroyed = false;
  bool keysWanted = false;  // someone takes them: nextWindowKey has been asked
  std::deque<int> keys;
};

WindowWatch watch;


Display *watchDisplay() {
  if (!watch.opened) {
    watch.opened = true;
    watch.display = XOpenDisplay(nullptr);
  }
  return watch.display;
}

// Only windows that say they are this process's: a window without
// _NET_WM_PID may be another program's.
bool ownedByThisProcess(Window window) {
  static Atom pidAtom = XInternAtom(watch.display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool ours = false;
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

int slots() { return (int)watch.windows.size(); }
// A slot to look for: the extra window only while one is wanted.
bool wanted(int slot) { return slot != kExtra || !watch.names[kExtra].empty(); }

void take(int slot, Window window) {
  watch.windows[slot] = window;
  XSelectInput(watch.display, window, StructureNotifyMask | KeyPressMask);
}

// The window's title as UTF-8, whatever encoding its toolkit gave it: the
// toolkits set _NET_WM_NAME in UTF-8, and WM_NAME in Latin-1 or, for a
// title Latin-1 cannot hold (a recording named with U+FF1A), in
// COMPOUND_TEXT, which XFetchName does not return at all.
bool windowTitle(Window window, std::string &title) {
  static const Atom netName = XInternAtom(watch.display, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(watch.display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(watch.display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success && data != nullptr) {
    const bool found = type == utf8 && format == 8;
    if (found) title.assign(reinterpret_cast<const char *>(data), count);
    XFree(data);
    if (found) return true;
  }
  XTextProperty name;
  if (!XGetWMName(watch.display, window, &name) || name.value == nullptr) return false;
  char **list = nullptr;
  int pieces = 0;
  const bool converted =
      Xutf8TextPropertyToTextList(watch.display, &name, &list, &pieces) >= Success && list != nullptr && pieces > 0;
  if (converted) title = list[0];
  if (list) XFreeStringList(list);
  XFree(name.value);
  return converted;
}

void searchBelow(Window parent) {
  Window root, ancestor, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(watch.display, parent, &root, &ancestor, &children, &count)) return;
  for (unsigned int i = 0; i < count; i++) {
    std::string title;
    if (windowTitle(children[i], title)) {
      for (int k = 0; k < slots(); k++)
        if (watch.windows[k] == 0 && wanted(k) && isWatchedTitle(title.c_str(), watch.names[k].c_str()) &&
            ownedByThisProcess(children[i]))
          take(k, children[i]);
    }
    searchBelow(children[i]);  // under a window manager, inside its frames
  }
  if (children) XFree(children);
}

bool allFound() {
  for (int k = 0; k < slots(); k++)
    if (watch.windows[k] == 0 && wanted(k)) return false;
  return true;
}

int slotOf(Window window) {
  for (int k = 0; k < slots(); k++)
    if (window != 0 && watch.windows[k] == window) return k;
  return -1;
}

void keepKey(XKeyEvent &event) {
  char text[8];
  KeySym symbol = NoSymbol;
  const int length = XLookupString(&event, text, sizeof(text), &symbol, nullptr);
  int key = -1;
  if (length == 1) key = (unsigned char)text[0];
  else if (symbol >= 0xFF00 && symbol <= 0xFFFF) key = (int)symbol;  // arrows, Home, End ...
  if (key >= 0 && watch.keysWanted && watch.keys.size() < kMostKeysKept) watch.keys.push_back(key);
}

// Everything the display has sent so far.
void takeEvents() {
  Display *display = watchDisplay();
  if (display == nullptr) return;
  // A window just opened by the player is looked for at once: it takes the
  // focus, and keys typed there must not be lost.
  const bool extraMissing = watch.windows[kExtra] == 0 && wanted(kExtra);
  if (!allFound() && (extraMissing || nowMs() - watch.lastSearchAt >= kSearchIntervalMs)) {
    watch.lastSearchAt = nowMs();
    searchBelow(DefaultRootWindow(display));
    XFlush(display);
  }
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) {
      const int slot = slotOf(event.xkey.window);
      // The point cloud's keys come through freeglut; here they only wake.
      if (slot >= 0 && slot != kCloud) keepKey(event.xkey);
    } else if (event.type == DestroyNotify) {
      const int slot = slotOf(event.xdestroywindow.window);
      if (slot == kExtra) watch.windows[kExtra] = 0, watch.extraDestroyed = true;
      else if (slot >= 0) watch.destroyed = true;
    }
  }
}

}  // namespace

bool displayAvailable() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool watchedWindowDestroyed() {
  takeEvents();
  return watch.destroyed;
}

void adoptPointCloudWindow() {
  Display *display = watchDisplay();
  const Window window = glXGetCurrentDrawable();
  if (display == nullptr || window == 0) return;
  const unsigned long pid = (unsigned long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&pid), 1);
  take(kCloud, window);
  XFlush(display);
}

bool windowKeysWatched() { return watchDisplay() != nullptr; }

int nextWindowKey() {
  watch.keysWanted = true;
  if (watch.keys.empty()) takeEvents();
  if (watch.keys.empty()) return -1;
  const int key = watch.keys.front();
  watch.keys.pop_front();
  return key;
}

void waitForWindowNews(int timeoutMs) {
  Display *display = watchDisplay();
  if (display == nullptr || !watch.keys.empty() || XPending(display)) return;
  pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  poll(&connection, 1, timeoutMs);
}

bool extraWindowDestroyed() {
  takeEvents();
  return watch.extraDestroyed;
}

void watchExtraWindow(const char *title) {
  watch.extraDestroyed = false;
  watch.names[kExtra] = title ? title : "";
  watch.windows[kExtra] = 0;
  watch.lastSearchAt = -kSearchIntervalMs;
}

void watchMoreImageWindows(const std::vector<std::string> &titles) {
  watch.names.resize(kFixedSlots);
  watch.windows.resize(kFixedSlots);
  for (const std::string &title : titles) watch.names.push_back(title), watch.windows.push_back(0);
  watch.lastSearchAt = -kSearchIntervalMs;
}

#endif
