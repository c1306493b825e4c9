// A file opened for reading by position: every read names its offset
// (pread; ReadFile at an offset on Windows), so threads of one process and
// children forked after the open never move a position another one reads
// from. Only regular files: a pipe or a device has no positions. The handle
// is not inherited by programs the process starts.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef void *PositionedHandle;  // a HANDLE
#else
typedef int PositionedHandle;
#endif
extern const PositionedHandle kNoPositionedFile;

// Opens a UTF-8 name for reading without ever waiting (a FIFO with no
// writer is refused at once). kNoPositionedFile with errno set on failure:
// EISDIR for a folder, ESPIPE for anything but a regular file.
PositionedHandle openPositioned(const char *utf8Name);
// Opens `relative` (names joined by '/', none empty, "." or "..") inside
// the folder `utf8Folder`, as openPositioned does, following no link on
// the way: a link anywhere along it is refused with ELOOP, so what is read
// is what the folder holds. The folder itself may be reached by a link.
PositionedHandle openPositionedWithin(const char *utf8Folder, const char *relative);
// Up to `length` bytes at `offset`; fewer only at the file's end. The bytes
// read, 0 at or past the end, -1 with errno set on an error.
long long readPositioned(PositionedHandle file, int64_t offset, char *buffer, size_t length);
// The file's present size, or -1 with errno set.
long long positionedFileSize(PositionedHandle file);
// Milliseconds since the file was last written (0 for a time in the
// future), or -1 with errno set.
long long positionedFileAgeMs(PositionedHandle file);
void closePositioned(PositionedHandle file);

// Which file this is and how it stands: the device (volume) and the file's
// number on it, its size and when it was last written (ns since 1970).
struct FileIdentity {
  uint64_t device = 0, number = 0;
  int64_t size = 0, modifiedNs = 0;
};
// False with errno set.
bool positionedFileIdentity(PositionedHandle file, FileIdentity &identity);
