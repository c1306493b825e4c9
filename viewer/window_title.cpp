#include "viewer/window_title.h"

#include <GL/freeglut.h>
#include <opencv2/highgui.hpp>

#ifdef _WIN32

#include <windows.h>

#include <opencv2/highgui/highgui_c.h>

#include "platform/files.h"

namespace {

// The toolkits' window procedures take their messages in the code page:
// SetWindowTextW would reach them converted (U+FF1A becomes ':'). The
// default procedure keeps the title as it is given.
void setWideTitle(HWND window, const std::string &utf8Title) {
  const std::wstring wide = wideName(utf8Title.c_str());
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

// freeglut's windows are of this class, and on this thread.
BOOL CALLBACK findCloudWindow(HWND window, LPARAM found) {
  wchar_t kind[32];
  if (GetClassNameW(window, kind, 32) > 0 && wcscmp(kind, L"FREEGLUT") == 0) {
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void setImageWindowTitle(const char *name, const std::string &utf8Title) {
  HWND image = nullptr;
  try {
    image = (HWND)cvGetWindowHandle(name);
  } catch (const cv::Exception &) {
    return;  // closed
  }
  // The title belongs to the frame around the image.
  if (image != nullptr && GetParent(image) != nullptr) setWideTitle(GetParent(image), utf8Title);
}

void setCloudWindowTitle(const std::string &utf8Title) {
  HWND cloud = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findCloudWindow, reinterpret_cast<LPARAM>(&cloud));
  if (cloud != nullptr) setWideTitle(cloud, utf8Title);
}

#else

void setImageWindowTitle(const char *name, const std::string &utf8Title) { cv::setWindowTitle(name, utf8Title); }
void setCloudWindowTitle(const std::string &utf8Title) { glutSetWindowTitle(utf8Title.c_str()); }

#endif
