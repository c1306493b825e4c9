// The record file writer: every frame
// as decimal text, one 75-line block (Distance, Amp, Rawdist), every line
// ended with CR LF and flushed. A failed write cuts the file back to its
// whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "record/record_reader.h"

// One record file written by its owner alone: its file, name, what it holds
// in whole frames and its own line buffer, so any number can be written at
// once (a live link each). Nothing is printed: failures come back to the
// owner.
struct RecordWriter {
  FILE *file = nullptr;
  std::string name;      // as given to openRecordWriter
  long long bytes = 0;   // of whole frame blocks in the file
  long frames = 0;
  std::string line;      // the value line being written
};

// What became of the file after a failed write.
struct WriteFailure {
  int error = 0;             // errno of the failed write
  bool removed = false;      // it held no whole frame and was removed
  int recoveryError = 0;     // errno when cutting back or removing failed, else 0
};

// What a failed write did, in a few words: "No space left on device;
// recording stopped, the file was cut back to its 12 whole frames".
std::string describeWriteFailure(const WriteFailure &failure, long framesKept);
// The same as the viewer says it, after "WARN:": two lines, the second
// indented ("Writing to file NAME failed: ... Record was stopped.\n  The
// file was cut back to its 12 whole frames."), without the last newline.
std::string viewerWriteFailureWords(const std::string &name, const WriteFailure &failure, long framesKept);

// Creates `name`, which must not exist yet; false with errno set.
bool openRecordWriter(RecordWriter &writer, const std::string &name);
// Creates a temporary file beside `target`, to be renamed to it once whole.
bool openTemporaryRecordWriter(RecordWriter &writer, const std::string &target);
// Creates a file named after `startTime` (and `label`), as the viewer names them.
bool openTimeNamedRecordWriter(RecordWriter &writer, int64_t startTime, const std::string &label);
// Appends one frame (its three sections as a reader hands them out). On a
// failed write the file is closed and cut back to its whole frames, or
// removed when it holds none, and false returned with `failure` filled in.
bool appendRecordFrame(RecordWriter &writer, const RecordFrame &frame, WriteFailure &failure);
// Closes the file; one that holds no frame is no recording and is removed
// (true when it was).
bool closeRecordWriter(RecordWriter &writer);
// After a failed write to `file` (named `name`, holding `bytes` in `frames`
// whole frames): the file closed (its buffer cannot be written either), then
// cut back to its whole frames, or removed when it has none; what became of it.
WriteFailure recoverFromFailedWrite(FILE *&file, const std::string &name, long long bytes, long frames);

