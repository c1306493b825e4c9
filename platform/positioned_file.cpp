/*
 * Opens files for reading by offset behind one handle type on Windows and POSIX, refusing folders
 * and anything that is not a regular file. openPositionedWithin splits its relative path with
 * namesOf and checks or opens one name at a time, so no link along the path is followed; it then
 * opens the last name as openPositioned does. The read, size, age and identity calls work on the
 * returned handle until closePositioned. Each reports failure as kNoPositionedFile, -1 or false
 * with errno set, and errnoOf translates Windows codes.
 */
#include "platform/positioned_file.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The names of `relative`, or false when one is empty, "." or "..".
// Windows takes a backslash between names as well as '/'.
bool namesOf(const char *relative, std::vector<std::string> &names) {
#ifdef _WIN32
  auto between = [](char c) { return c == '/' || c == '\\'; };
#else
  auto between = [](char c) { return c == '/'; };
#endif
  std::string name;
  // The terminating NUL ends the last name as a separator does. "a/b" gives a and b, while "",
  // "/a", "a//b" and "a/" each produce an empty name and fail.
  for (const char *c = relative;; c++) {
    if (*c == 0 || between(*c)) {
      if (name.empty() || name == "." || name == "..") return false;
      names.push_back(name);
      name.clear();
      if (*c == 0) return true;
    } else {
      name += *c;
    }
  }
}

}  // namespace

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/files.h"

const PositionedHandle kNoPositionedFile = INVALID_HANDLE_VALUE;

namespace {

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EIO;
  }
}

}  // namespace

PositionedHandle openPositioned(const char *utf8Name) {
  const std::wstring name = wideName(utf8Name);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // The folder check comes before opening, so a folder reports EISDIR rather than whatever
  // CreateFileW's failure on it would map to.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return kNoPositionedFile;
  }
  // bInheritHandle is FALSE, so programs the process starts do not receive the handle.
  SECURITY_ATTRIBUTES notInherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // Shared for writing and deleting: a recorder may still be writing the
  // file, and reading it must not keep anyone from removing it.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &notInherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return kNoPositionedFile;
  }
  // Pipes, consoles and character devices open as well; anything that is not on a disk is closed
  // and refused with ESPIPE.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    errno = ESPIPE;
    return kNoPositionedFile;
  }
  return file;
}

PositionedHandle openPositionedWithin(const char *utf8Folder, const char *relative) {
  std::vector<std::string> names;
  if (!namesOf(relative, names)) {
    errno = EINVAL;
    return kNoPositionedFile;
  }
  // Each step looked at before the next: a junction or a symbolic link (a
  // reparse point) anywhere along the way is refused.
  std::string path = utf8Folder;
  // Each prefix is tested in turn: for folder D:\rec and "a/b.bin", first D:\rec\a, then
  // D:\rec\a\b.bin. A missing step fails with its own translated error.
  for (const std::string &name : names) {
    path += "\\" + name;
    const DWORD attributes = GetFileAttributesW(wideName(path.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      errno = errnoOf(GetLastError());
      return kNoPositionedFile;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      errno = ELOOP;
      return kNoPositionedFile;
    }
  }
  PositionedHandle file = openPositioned(path.c_str());
  if (file == kNoPositionedFile) return file;
  BY_HANDLE_FILE_INFORMATION info;
  // The opened handle's attributes are checked again, and failing to read them is also refused,
  // with ELOOP.
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(file);
    errno = ELOOP;
    return kNoPositionedFile;
  }
  return file;
}

long long readPositioned(PositionedHandle file, int64_t offset, char *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = {};
    // Each call names its absolute offset, split into 32-bit halves: offset 0x100000010 gives
    // Offset 0x10 and OffsetHigh 1.
    const uint64_t where = (uint64_t)offset + done;
    at.Offset = (DWORD)where;
    at.OffsetHigh = (DWORD)(where >> 32);
    // ReadFile takes a DWORD count, so a request is cut into pieces of at most 0x40000000 bytes.
    // Short reads loop until `length` bytes are read or the end is reached.
    const DWORD wanted = length - done > 0x40000000 ? 0x40000000 : (DWORD)(length - done);
    DWORD got = 0;
    if (!ReadFile(file, buffer + done, wanted, &got, &at)) {
      const DWORD error = GetLastError();
      // Reading at or past the end stops the loop and returns what was read so far, not an error.
      if (error == ERROR_HANDLE_EOF) break;
      errno = errnoOf(error);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return (long long)done;
}

long long positionedFileSize(PositionedHandle file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  return size.QuadPart;
}

long long positionedFileAgeMs(PositionedHandle file) {
  FILETIME written, now;
  if (!GetFileTime(file, nullptr, nullptr, &written)) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME &t) { return ((long long)t.dwHighDateTime << 32) | t.dwLowDateTime; };
  // The tick difference is divided by 10000: 25,000,000 ticks are 2500 ms. A write time ahead of
  // the clock gives 0.
  const long long age = (ticks(now) - ticks(written)) / 10000;  // FILETIME counts 100 ns
  return age < 0 ? 0 : age;
}

void closePositioned(PositionedHandle file) {
  if (file != kNoPositionedFile) CloseHandle(file);
}

bool positionedFileIdentity(PositionedHandle file, FileIdentity &identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    errno = errnoOf(GetLastError());
    return false;
  }
  identity.device = info.dwVolumeSerialNumber;
  // The file index comes in two 32-bit halves, joined high then low into one 64-bit number.
  identity.number = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  identity.size = ((int64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  const int64_t ticks = ((int64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime;
  // The subtraction moves the origin from 1601 to 1970, the origin the header gives, before the
  // ticks become nanoseconds.
  identity.modifiedNs = (ticks - 116444736000000000LL) * 100;  // FILETIME counts 100 ns from 1601
  return true;
}

#else

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

const PositionedHandle kNoPositionedFile = -1;

namespace {

// `fd`, opened with O_NONBLOCK, when it is a regular file: made blocking
// again; otherwise closed, with errno set.
int checkedRegular(int fd) {
  struct stat about;
  int error = 0;
  // The first failing test decides errno: fstat's own error first, then EISDIR for a folder, then
  // ESPIPE for any other file that is not regular.
  if (fstat(fd, &about) != 0) error = errno;
  else if (S_ISDIR(about.st_mode)) error = EISDIR;
  else if (!S_ISREG(about.st_mode)) error = ESPIPE;
  if (error != 0) {
    close(fd);
    errno = error;
    return kNoPositionedFile;
  }
  // O_NONBLOCK was needed only for the open; once it is cleared, later reads behave as on any
  // blocking descriptor.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

PositionedHandle openPositioned(const char *utf8Name) {
  // O_NONBLOCK: a FIFO opens at once (and is then refused) instead of
  // waiting for a writer.
  const int fd = open(utf8Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kNoPositionedFile;
  return checkedRegular(fd);
}

PositionedHandle openPositionedWithin(const char *utf8Folder, const char *relative) {
  std::vector<std::string> names;
  if (!namesOf(relative, names)) {
    errno = EINVAL;
    return kNoPositionedFile;
  }
  // Each step opened from the one before without following a link; the
  // last as openPositioned opens a file.
  int folder = open(utf8Folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder itself was opened following links; only the names below it are held to O_NOFOLLOW.
  // Every name but the last must be a folder: for "a/b/c.bin", a and then b are opened, each from
  // the one before, which is then closed. errno is set back after close, so a failed step's error
  // survives.
  for (size_t i = 0; folder >= 0 && i + 1 < names.size(); i++) {
    const int next = openat(folder, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    struct stat about;
    // A link to a folder is refused as "not a folder": told as the link it is.
    if (next < 0 && error == ENOTDIR && fstatat(folder, names[i].c_str(), &about, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(about.st_mode))
      error = ELOOP;
    close(folder);
    folder = next;
    errno = error;
  }
  if (folder < 0) return kNoPositionedFile;
  // O_NOFOLLOW refuses a link at the last name, and O_NONBLOCK lets a FIFO open at once so
  // checkedRegular can refuse it. The open's errno is saved before the folder is closed.
  const int fd = openat(folder, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int openError = errno;
  close(folder);
  if (fd < 0) {
    errno = openError;
    return kNoPositionedFile;
  }
  return checkedRegular(fd);
}

long long readPositioned(PositionedHandle file, int64_t offset, char *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    // Each pread gives its own offset, so the descriptor's position is never moved. EINTR retries
    // the read, and 0 means the end of the file.
    const ssize_t got = pread(file, buffer + done, length - done, (off_t)(offset + (int64_t)done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += (size_t)got;
  }
  return (long long)done;
}

long long positionedFileSize(PositionedHandle file) {
  struct stat about;
  if (fstat(file, &about) != 0) return -1;
  return (long long)about.st_size;
}

long long positionedFileAgeMs(PositionedHandle file) {
  struct stat about;
  struct timespec now;
  if (fstat(file, &about) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  // Seconds and nanoseconds are taken separately: now 10.2 s and mtime 9.9 s give 1000 +
  // (200000000 - 900000000) / 1000000 = 300 ms.
  const long long age = (now.tv_sec - about.st_mtim.tv_sec) * 1000LL + (now.tv_nsec - about.st_mtim.tv_nsec) / 1000000;
  return age < 0 ? 0 : age;
}

void closePositioned(PositionedHandle file) {
  if (file >= 0) close(file);
}

bool positionedFileIdentity(PositionedHandle file, FileIdentity &identity) {
  struct stat status;
  if (fstat(file, &status) != 0) return false;
  identity.device = (uint64_t)status.st_dev;
  identity.number = (uint64_t)status.st_ino;
  identity.size = (int64_t)status.st_size;
  identity.modifiedNs = (int64_t)status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
  return true;
}

#endif
