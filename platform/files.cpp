/*
 * Gives the program UTF-8 file names and careful file creation on Windows and POSIX. Each function
 * has a Windows branch, which converts names to UTF-16 through wideName for the wide-character
 * calls, and a POSIX branch, which passes names to the system unchanged. createTemporaryFile names
 * its file with uniqueSuffix and retries when the name is taken. placeFile can then move that file
 * onto its target without replacing anything. Failures come back as nullptr or -1 with errno set,
 * and Windows codes are mapped onto the errno values callers test.
 */
#include "platform/files.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

// Six letters and digits that differ between calls, processes and runs.
std::string uniqueSuffix() {
  // The counter is atomic, so two threads calling at once still draw different counts, and the
  // increment makes two calls within one clock tick differ.
  static std::atomic<uint64_t> calls{0};
  // Two clocks, the address of this static and the call count are combined by exclusive or; the
  // wall clock and the count are each first multiplied by an odd constant.
  uint64_t mixed = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^
                   (uint64_t)std::chrono::system_clock::now().time_since_epoch().count() * 0x9E3779B97F4A7C15ull ^
                   (uint64_t)(uintptr_t)&calls ^ ++calls * 0xBF58476D1CE4E5B9ull;
  // These shifts and the multiply spread every input bit across the word, so the low digits taken
  // below depend on all four sources.
  mixed ^= mixed >> 31;
  mixed *= 0x94D049BB133111EBull;
  mixed ^= mixed >> 29;
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  // Six base-36 digits come out least significant first: mixed = 37 gives '1', the remaining 1
  // gives '1', then four '0's follow, so the text is "110000".
  for (int i = 0; i < 6; i++, mixed /= 36) text += digits[mixed % 36];
  return text;
}

}  // namespace

#ifdef _WIN32

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

std::wstring wideName(const char *utf8) {
  // The first call measures with -1, so `length` counts the terminating NUL. The string is made
  // one shorter, and the second call writes that NUL into the string's own terminator slot. A
  // failed measure (0) or an empty name (1) gives an empty string.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], length);
  return text;
}


FILE *createNewFile(const char *utf8Name) {
  // _O_CREAT with _O_EXCL fails with EEXIST on a taken name, and _O_BINARY stops newline
  // translation.
  const int fd = _wopen(wideName(utf8Name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE *file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

FILE *openFile(const char *utf8Name, const char *mode) {
  return _wfopen(wideName(utf8Name).c_str(), wideName(mode).c_str());
}

FILE *createTemporaryFile(const std::string &utf8Target, std::string &utf8Path) {
  // Only a taken name (EEXIST) is retried, with a fresh suffix; any other failure returns at once.
  // After 100 taken names the result is nullptr with errno still EEXIST.
  for (int attempt = 0; attempt < 100; attempt++) {
    utf8Path = utf8Target + "." + uniqueSuffix() + ".part";
    // _O_EXCL is CREATE_NEW: an existing name, a link included, is refused.
    FILE *file = createNewFile(utf8Path.c_str());
    if (file != nullptr || errno != EEXIST) return file;
  }
  return nullptr;
}

int placeFile(const char *from, const char *to, bool replace) {
  if (MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return 0;
  const DWORD error = GetLastError();
  errno = (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? EEXIST
          : error == ERROR_ACCESS_DENIED                               ? EACCES
          : error == ERROR_DISK_FULL                                   ? ENOSPC
                                                                       : EIO;
  return -1;
}

int truncateFile(const char *utf8Name, long long size) {
  const int fd = _wopen(wideName(utf8Name).c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) return -1;
  // _chsize_s returns its error code rather than setting errno, hence the copy below.
  const int result = _chsize_s(fd, size);
  _close(fd);
  if (result != 0) {
    errno = result;
    return -1;
  }
  return 0;
}

int removeFile(const char *utf8Name) { return _wremove(wideName(utf8Name).c_str()); }

int syncFileToDisk(FILE *file) {
  if (fflush(file) != 0) return -1;
  const HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return 0;
  errno = EIO;
  return -1;
}

int syncFolderToDisk(const char *) { return 0; }

bool isTerminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

void useUtf8Arguments(int *argc, char ***argv) {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  // Kept for the whole run, like the argv they replace.
  static std::vector<std::string> texts;
  static std::vector<char *> pointers;
  texts.resize(count);
  for (int i = 0; i < count; i++) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    texts[i].assign(length > 0 ? length - 1 : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, &texts[i][0], length, nullptr, nullptr);
  }
  LocalFree(arguments);
  pointers.clear();
  // The pointers are filled only after every text is final, so each one stays valid. The trailing
  // nullptr keeps argv[argc] null, as a C argv has it.
  for (std::string &text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

#else

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Closed on exec ("e"): a program the process starts never holds a recording.
FILE *createNewFile(const char *utf8Name) { return fopen(utf8Name, "wbxe"); }

FILE *openFile(const char *utf8Name, const char *mode) { return fopen(utf8Name, mode); }

FILE *createTemporaryFile(const std::string &utf8Target, std::string &utf8Path) {
  for (int attempt = 0; attempt < 100; attempt++) {
    utf8Path = utf8Target + "." + uniqueSuffix() + ".part";
    // O_EXCL and O_NOFOLLOW refuse a link at the name, O_CLOEXEC keeps the file from started
    // programs, and the umask reduces the 0666 mode.
    const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
      // The empty file just made is removed, and fdopen's errno is kept across close and unlink,
      // either of which may change it.
      const int error = errno;
      close(fd);
      unlink(utf8Path.c_str());
      errno = error;
    }
    return file;
  }
  return nullptr;
}

int placeFile(const char *from, const char *to, bool replace) {
  if (replace) return rename(from, to);  // replaces a link itself, never its target
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS mean the file system or kernel has no RENAME_NOREPLACE; every other error,
  // EEXIST included, is returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without an atomic no-replace rename: a second name, which
  // link refuses to make over anything that exists, then the first removed.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

int truncateFile(const char *utf8Name, long long size) { return truncate(utf8Name, (off_t)size); }

int removeFile(const char *utf8Name) { return remove(utf8Name); }

int syncFileToDisk(FILE *file) {
  if (fflush(file) != 0) return -1;
  return fsync(fileno(file));
}

int syncFolderToDisk(const char *utf8Folder) {
  // O_DIRECTORY makes anything but a folder fail, and fsync's errno is kept across close.
  const int fd = open(utf8Folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}

bool isTerminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

void useUtf8Arguments(int *, char ***) {}

#endif
