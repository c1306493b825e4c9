// Whether a recording's file is still the file its frames were found in.
// A seal keeps the file's identity (device, number, size, time of last
// write) and a hash of the last bytes of its whole frames. The file may
// grow (a recorder still appending): frames already found stay as they
// were. Anything else is a change: cut short, written again in place (the
// same size, or its sealed bytes no longer the same), or another file under
// the name.
#pragma once

#include <cstdint>
#include <string>

#include "record/record_file.h"

struct FileSeal {
  FileIdentity identity;
  int64_t sealedEnd = 0;  // the hash covers the bytes up to here
  uint64_t tailHash = 0;
};

// Seals the file as it stands, its whole frames ending at `wholeEnd`.
// False with errno set.
bool sealFile(const RecordFile &file, int64_t wholeEnd, FileSeal &seal);
// "" when the open file is as sealed, or only grew since (the seal then
// follows it); else the words for the change. Not for two threads at once.
std::string checkSeal(const RecordFile &file, FileSeal &seal);
// The same for a file opened again by its name (another process, another
// machine): also "" when only the device differs, which names the same
// shared file differently on another machine.
std::string checkReopened(const RecordFile &file, FileSeal &seal);
