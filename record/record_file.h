// A record file open for reading by position, and owned: the handle is
// closed with the object. Reads name their offset, so any number of
// threads may read one RecordFile at once, and a child forked after the
// open reads it as the parent does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/positioned_file.h"

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile() { close(); }
  RecordFile(const RecordFile &) = delete;
  RecordFile &operator=(const RecordFile &) = delete;

  // False with errno set (EISDIR for a folder, ESPIPE for a pipe or a
  // device, which have no positions to read at).
  bool open(const std::string &utf8Name);
  bool isOpen() const { return handle_ != kNoPositionedFile; }
  // Up to `length` bytes at `offset`, fewer only at the end; -1 with errno.
  long long readAt(int64_t offset, char *buffer, size_t length) const;
  // The size now (a file being written grows), or -1 with errno.
  long long size() const;
  // Milliseconds since the last write, or -1 with errno.
  long long ageMs() const;
  // Which file is open and how it stands now; false with errno.
  bool identity(FileIdentity &identity) const;
  void close();

 private:
  PositionedHandle handle_ = kNoPositionedFile;
};
