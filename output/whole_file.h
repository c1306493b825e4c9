// Output files that are either whole or not there: written under a
// temporary name of their own beside the target, created new (never through
// a link someone left there), and renamed into place only when every byte
// is written and the file closed. Two runs writing into one folder never
// share a temporary file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

// False with the system's reason (and its error number in `code`, when
// given); then nothing is left but what was there before. Without
// `replace`, a file (or link) already named `utf8Path` is left alone and the
// write fails with "File exists". With `sync`, the bytes are on the disk
// before the name is (the caller syncs the folder).
bool writeWholeFile(const std::string &utf8Path, const char *data, size_t size, bool replace, std::string &reason,
                    bool sync = false, int *code = nullptr);

// An output folder, made with its parents where missing. Made by this run
// and still empty when the run ends, it is removed again: a run that writes
// nothing leaves nothing behind.
struct OutputFolder {
  std::string path;
  bool madeHere = false;
  OutputFolder() = default;
  // Moved, the folder is the new owner's to remove.
  OutputFolder(OutputFolder &&other) noexcept : path(std::move(other.path)), madeHere(other.madeHere) {
    other.madeHere = false;
  }
  OutputFolder &operator=(OutputFolder &&) = delete;
  ~OutputFolder();
};
// On failure `reason` says why, in a user's words (a dangling link, a file
// in the way, or the system's reason), and `code`, when given, the error
// number that goes with it (ENOENT, ENOTDIR, or the system's).
OutputFolder makeOutputFolder(const std::string &utf8Path, std::string &reason, int *code = nullptr);
