#include "convert/recording_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "platform/files.h"
#include "record/record_file.h"
#include "record/record_reader.h"
#include "record/record_writer.h"
#include "store/store_layout.h"
#include "store/store_reader.h"
#include "store/store_writer.h"

namespace fs = std::filesystem;

namespace {

int fail(const char *program, const std::string &name, const std::string &what) {
  fprintf(stderr, "%s: %s: %s\n", program, printable(name).c_str(), printable(what).c_str());
  return 1;
}

int stopped(const char *program) {
  fprintf(stderr, "%s: stopped by signal %d; nothing was written\n", program, (int)stopSignal);
  return stopStatus();
}

// A record file, frame by frame in one pass, into a new store.
int textToStore(const ConvertJob &job, const char *program) {
  RecordFile file;
  if (!file.open(job.input)) return fail(program, job.input, std::strerror(errno));
  const std::string group = job.sensor.empty() ? kDefaultGroup : job.sensor;
  const nlohmann::json attributes = {
      {"program", "rangeview-convert"},
      {"version", job.version},
      {"converted_from", fs::u8path(job.input).filename().u8string()},
      {"timed", false},
      {"time_note", "converted from a text recording, whose frames were never timed: no time array"}};
  StoreWriter store;
  std::string reason;
  if (!store.create(job.output, {group}, {attributes}, reason, false)) return fail(program, job.output, reason);
  RecordReader reader = openRecordAt(file, 0, 0);
  auto frame = std::make_unique<RecordFrame>();
  bool written = true;
  while (written && !stopSignal && readRecordFrame(reader, *frame)) written = store.append(*frame, 0, reason);
  const bool closed = store.close(reason) && written;
  std::string damage = reader.readError.empty() ? reader.error : reader.readError;
  if (!damage.empty() && reader.errorLine > 0) damage = "line " + std::to_string(reader.errorLine) + ": " + damage;
  if (stopSignal || !damage.empty() || !closed || store.framesOnDisk() == 0) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(job.output), ignored);  // ours: it did not exist before
    if (stopSignal) return stopped(program);
    if (!damage.empty()) return fail(program, job.input, damage);
    if (!closed) return fail(program, job.output, reason);
    return fail(program, job.input, "the file holds no frame block");
  }
  return 0;
}

// A store's group, frame by frame, into a new record file written as the
// recorder writes it, under a temporary name until it is whole.
int storeToText(const ConvertJob &job, const char *program) {
  StoreReader store;
  std::string reason;
  if (!store.open(job.input, job.sensor, reason)) return fail(program, job.input, reason);
  if (store.frameCount() == 0) return fail(program, job.input, "the store holds no frame");
  RecordWriter writer;
  if (!openTemporaryRecordWriter(writer, job.output)) return fail(program, job.output, std::strerror(errno));
  auto frame = std::make_unique<RecordFrame>();
  SourceFault fault;
  WriteFailure failure;
  bool read = true, written = true;
  for (long i = 0; i < store.frameCount() && read && written && !stopSignal; i++) {
    read = store.readFrame(i, *frame, fault);
    written = read && appendRecordFrame(writer, *frame, failure);
  }
  if (written) closeRecordWriter(writer);
  const std::string partial = writer.name;
  if (!read || !written || stopSignal) {
    removeFile(partial.c_str());
    if (stopSignal) return stopped(program);
    if (!read) return fail(program, job.input, fault.text);
    return fail(program, job.output, std::strerror(failure.error));
  }
  if (placeFile(partial.c_str(), job.output.c_str(), false) != 0) {
    const int error = errno;
    removeFile(partial.c_str());
    return fail(program, job.output, std::strerror(error));
  }
  return 0;
}

}  // namespace

int convertRecording(const ConvertJob &job, const char *program) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(fs::u8path(job.output), error)))
    return fail(program, job.output, std::strerror(EEXIST));
  return looksLikeStore(job.input) ? storeToText(job, program) : textToStore(job, program);
}
