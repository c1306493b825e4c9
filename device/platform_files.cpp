/*
 * Gives the program file and argument calls that take UTF-8 names on every platform. On Windows
 * each name and mode is converted to UTF-16 by wide() and passed to the wide C runtime calls.
 * Elsewhere the names go unchanged to the C and POSIX calls. useUtf8Arguments swaps argc and argv
 * for UTF-8 copies of the Windows command line and does nothing on other platforms.
 */
#include "device/platform_files.h"

#ifdef _WIN32

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// With length -1 the first call counts the terminating NUL, so "ab" gives 3 and the string is
// sized 2. The second call writes the NUL into the string's own terminator slot. A failed
// conversion (0) yields an empty string.
std::wstring wide(const char *utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], length);
  return text;
}

}  // namespace

FILE *createNewFile(const char *utf8Name) {
  // _O_CREAT with _O_EXCL fails when the name already exists, so an existing file is never
  // overwritten; the caller gets nullptr.
  const int fd = _wopen(wide(utf8Name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE *file = _fdopen(fd, "wb");
  // Without this close, a failed _fdopen would leave the descriptor open with nothing owning it.
  if (file == nullptr) _close(fd);
  return file;
}

FILE *openFile(const char *utf8Name, const char *mode) {
  return _wfopen(wide(utf8Name).c_str(), wide(mode).c_str());
}

int truncateFile(const char *utf8Name, long long size) {
  const int fd = _wopen(wide(utf8Name).c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) return -1;
  // _chsize_s returns its error rather than setting errno, so it is copied into errno to give
  // callers the POSIX truncate contract: -1 with errno set.
  const int result = _chsize_s(fd, size);
  _close(fd);
  if (result != 0) {
    errno = result;
    return -1;
  }
  return 0;
}

int removeFile(const char *utf8Name) { return _wremove(wide(utf8Name).c_str()); }

bool isTerminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

void useUtf8Arguments(int *argc, char ***argv) {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  // Kept for the whole run, like the argv they replace.
  static std::vector<std::string> texts;
  // Static so the strings and pointers outlive this call, since argv keeps pointing into them.
  static std::vector<char *> pointers;
  texts.resize(count);
  for (int i = 0; i < count; i++) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    texts[i].assign(length > 0 ? length - 1 : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, &texts[i][0], length, nullptr, nullptr);
  }
  LocalFree(arguments);
  pointers.clear();
  // The pointers are taken only after every string is filled and none is resized afterwards, so
  // they stay valid.
  for (std::string &text : texts) pointers.push_back(&text[0]);
  // A null after the last argument, like argv[argc].
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

#else

#include <unistd.h>

// The "x" mode makes fopen fail when the file exists, matching _O_EXCL on Windows.
FILE *createNewFile(const char *utf8Name) { return fopen(utf8Name, "wbx"); }

FILE *openFile(const char *utf8Name, const char *mode) { return fopen(utf8Name, mode); }

int truncateFile(const char *utf8Name, long long size) { return truncate(utf8Name, (off_t)size); }

int removeFile(const char *utf8Name) { return remove(utf8Name); }

bool isTerminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

void useUtf8Arguments(int *, char ***) {}

#endif
