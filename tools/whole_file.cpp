/*
 * Writes the bytes to the target path plus ".part", then renames that file onto the target. Any
 * failure along the way removes the ".part" file and reports the system's reason, so the target is
 * replaced only by a file that was fully written and closed.
 */
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "device/platform_files.h"

bool writeWholeFile(const std::string &utf8Path, const char *data, size_t size, std::string &reason) {
  const std::string partial = utf8Path + ".part";
  FILE *out = openFile(partial.c_str(), "wb");
  if (out == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool written = fwrite(data, 1, size, out) == size;
  const int writeErrno = errno;
  const bool closed = fclose(out) == 0;
  if (!written || !closed) {
    reason = std::strerror(written ? errno : writeErrno);
    removeFile(partial.c_str());
    return false;
  }
  std::error_code renamed;
  std::filesystem::rename(std::filesystem::u8path(partial), std::filesystem::u8path(utf8Path), renamed);
  if (renamed) {
    reason = renamed.message();
    removeFile(partial.c_str());
    return false;
  }
  return true;
}
