/*
 * Writes files whole and makes output folders that remove themselves when left empty.
 * writeWholeFile writes to a temporary file from createTemporaryFile, closes it, and only then
 * places it under the target name with placeFile; any failure removes the temporary file.
 * makeOutputFolder creates the folder with its parents and records whether this call made it,
 * which the destructor relies on.
 */
#include "output/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

bool writeWholeFile(const std::string &utf8Path, const char *data, size_t size, bool replace, std::string &reason,
                    bool sync, int *code) {
  auto fail = [&](int error) {
    reason = std::strerror(error);
    if (code) *code = error;
    return false;
  };
  std::string partial;
  FILE *out = createTemporaryFile(utf8Path, partial);
  if (out == nullptr) return fail(errno);
  const bool written = fwrite(data, 1, size, out) == size && (!sync || syncFileToDisk(out) == 0);
  // errno is saved at once because fclose may change it, so a failed fwrite or sync reports its
  // own error.
  const int writeErrno = errno;
  const bool closed = fclose(out) == 0;
  if (!written || !closed) {
    // When the write succeeded but the close failed, the close's errno is the reason.
    const int error = written ? errno : writeErrno;
    removeFile(partial.c_str());
    return fail(error);
  }
  if (placeFile(partial.c_str(), utf8Path.c_str(), replace) != 0) {
    const int error = errno;
    removeFile(partial.c_str());
    return fail(error);
  }
  return true;
}

OutputFolder::~OutputFolder() {
  std::error_code ignored;
  // remove fails on a folder that still holds anything, and that error is ignored, so a folder
  // with files stays.
  if (madeHere) std::filesystem::remove(std::filesystem::u8path(path), ignored);  // only if empty
}

OutputFolder makeOutputFolder(const std::string &utf8Path, std::string &reason, int *code) {
  OutputFolder folder;
  folder.path = utf8Path;
  const std::filesystem::path path = std::filesystem::u8path(utf8Path);
  std::error_code error, ignored;
  // An existing folder gives false with no error, so madeHere stays false and the folder is never
  // removed.
  folder.madeHere = std::filesystem::create_directories(path, error);
  if (!error) return folder;
  int number = error.default_error_condition().value();  // errno's number on every system
  // A dangling link or a file in the way gets a reason in plain words and its own errno. The
  // returned folder then has madeHere false.
  if (std::filesystem::is_symlink(path, ignored) && !std::filesystem::exists(path, ignored))
    reason = "it is a link to something that does not exist", number = ENOENT;
  else if (std::filesystem::exists(path, ignored) && !std::filesystem::is_directory(path, ignored))
    reason = "it exists and is not a folder", number = ENOTDIR;
  else
    reason = error.message();
  if (code) *code = number;
  return folder;
}
