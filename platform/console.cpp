#include "platform/console.h"

#include <cstdio>

#ifdef _WIN32

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

namespace {

UINT codePageBefore = 0;
void restoreCodePage() { SetConsoleOutputCP(codePageBefore); }

void (*stopOnClose)() = nullptr;

// The system ends the process once this returns, or 5 s after a close at
// the latest: meanwhile the main thread stops the sensor and exits on its own.
const DWORD kCloseGraceMs = 4500;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopOnClose();
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;  // Ctrl-C and Ctrl-Break go on to the runtime's signal handling
  }
}

}  // namespace

// Every printf, fprintf and vfprintf of the C99 runtime ends here (the
// programs link with --wrap=__mingw_vfprintf): the text is formatted first
// and written in one piece, where the runtime would write it byte by byte.
extern "C" int __wrap___mingw_vfprintf(FILE *stream, const char *format, va_list arguments) {
  char text[1024];
  va_list again;
  va_copy(again, arguments);
  const int length = __mingw_vsnprintf(text, sizeof(text), format, arguments);
  if (length < 0) {
    va_end(again);
    return length;
  }
  const char *whole = text;
  std::vector<char> longer;
  if ((size_t)length >= sizeof(text)) {
    longer.resize((size_t)length + 1);
    __mingw_vsnprintf(longer.data(), longer.size(), format, again);
    whole = longer.data();
  }
  va_end(again);
  return fwrite(whole, 1, (size_t)length, stream) == (size_t)length ? length : -1;
}

void prepareConsoleText() {
  setvbuf(stdout, nullptr, _IONBF, 0);  // the runtime has no line buffering
  setvbuf(stderr, nullptr, _IONBF, 0);
  codePageBefore = GetConsoleOutputCP();
  if (codePageBefore != 0 && codePageBefore != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) atexit(restoreCodePage);
}

void stopOnConsoleClose(void (*stop)()) {
  stopOnClose = stop;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#else

void prepareConsoleText() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

void stopOnConsoleClose(void (*)()) {}

#endif
