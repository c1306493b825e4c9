/*
 * Writes frames to record files as text blocks, and after a failed write leaves each file holding
 * only whole frames. The open functions reset the writer, create the file and size its line
 * buffer. appendRecordFrame counts bytes and frames only after all three sections are written, so
 * recoverFromFailedWrite can cut the file back to that length, or remove it. closeRecordWriter
 * removes a file that never got a frame.
 */
#include "record/record_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "device/protocol.h"
#include "record/block_text.h"
#include "record/record_naming.h"

// errno is saved before fclose, which may overwrite it. The file pointer is nulled so the owner
// sees the stream closed. With 0 frames the file is removed; otherwise it is truncated to `bytes`.
// recoveryError stays 0 unless that call returns non-zero.
WriteFailure recoverFromFailedWrite(FILE *&file, const std::string &name, long long bytes, long frames) {
  WriteFailure failure;
  failure.error = errno;
  fclose(file);
  file = nullptr;
  failure.removed = frames == 0;
  const int result = frames == 0 ? removeFile(name.c_str()) : truncateFile(name.c_str(), bytes);
  if (result != 0) failure.recoveryError = errno;
  return failure;
}

bool openRecordWriter(RecordWriter &writer, const std::string &name) {
  writer = RecordWriter();
  writer.name = name;
  writer.file = createNewFile(name.c_str());
  // Sized before any append, because appendRecordFrame gives &line[0] to BlockOut as the storage
  // for each value line.
  writer.line.resize(record_text::kLineBytes);
  return writer.file != nullptr;
}

std::string describeWriteFailure(const WriteFailure &failure, long framesKept) {
  std::string text = std::string(std::strerror(failure.error)) + "; recording stopped, ";
  if (failure.recoveryError != 0)
    return text + (failure.removed ? "removing the file" : "cutting the file back") + " failed: " +
           std::strerror(failure.recoveryError);
  if (failure.removed) return text + "the file held no whole frame and was removed";
  return text + "the file was cut back to its " + std::to_string(framesKept) + " whole frames";
}

std::string viewerWriteFailureWords(const std::string &name, const WriteFailure &failure, long framesKept) {
  std::string text = "Writing to file " + name + " failed: " + std::strerror(failure.error) + ". Record was stopped.\n  ";
  const std::string frames = std::to_string(framesKept);
  if (failure.removed)
    return text + (failure.recoveryError == 0
                       ? std::string("The file held no whole frame and was removed.")
                       : "The file holds no whole frame; removing it failed: " +
                             std::string(std::strerror(failure.recoveryError)) + ".");
  return text + (failure.recoveryError == 0 ? "The file was cut back to its " + frames + " whole frames."
                                            : "Cutting the file back to its " + frames + " whole frames failed: " +
                                                  std::string(std::strerror(failure.recoveryError)) + ".");
}

bool openTemporaryRecordWriter(RecordWriter &writer, const std::string &target) {
  writer = RecordWriter();
  writer.file = createTemporaryFile(target, writer.name);
  writer.line.resize(record_text::kLineBytes);
  return writer.file != nullptr;
}

bool openTimeNamedRecordWriter(RecordWriter &writer, int64_t startTime, const std::string &label) {
  writer = RecordWriter();
  writer.file = createTimeNamedRecord(startTime, writer.name, label);
  writer.line.resize(record_text::kLineBytes);
  return writer.file != nullptr;
}

bool appendRecordFrame(RecordWriter &writer, const RecordFrame &frame, WriteFailure &failure) {
  record_text::BlockOut out{writer.file, &writer.line[0]};
  // The && chain stops at the first section that fails, so no later section is written after a
  // failure.
  const bool written =
      out.writeSection("Distance:", [&](int r, int c) { return (unsigned)frame.distance[r][c]; }) &&
      out.writeSection("Amp:", [&](int r, int c) { return (unsigned)frame.amplitude[r][c]; }) &&
      out.writeSection("Rawdist:", [&](int r, int c) { return (unsigned)frame.raw[r][c]; });
  if (!written) {
    failure = recoverFromFailedWrite(writer.file, writer.name, writer.bytes, writer.frames);
    return false;
  }
  // The counts grow only after all three sections succeed, so `bytes` always ends on a whole
  // block. That is the length a later failure truncates back to.
  writer.bytes += (long long)out.bytes;
  writer.frames++;
  return true;
}

bool closeRecordWriter(RecordWriter &writer) {
  if (writer.file == nullptr) return false;
  fclose(writer.file);
  writer.file = nullptr;
  // True only when the file held no frame and its removal succeeded. A file with frames still
  // returns false, although it is closed.
  return writer.frames == 0 && removeFile(writer.name.c_str()) == 0;
}

