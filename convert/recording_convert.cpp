#include "convert/recording_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "platform/files.h"
#include "cli/open_failure.h"
#include "record/record_naming.h"
#include "record/record_writer.h"
#include "recording/open_recording.h"
#include "store/sensor_attributes.h"
#include "store/store_layout.h"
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

// Every frame of `source` in order to `put`; false with the first fault,
// or at a stop signal or when `put` fails. Damage past the last whole
// frame is a fault too: a converted recording is whole or not made.
bool eachFrame(const FrameSource &source, const std::function<bool(const RecordFrame &)> &put, SourceFault &fault) {
  bool going = true;
  const bool whole = source.readFramesInOrder(
      0, FrameSource::kToTheEnd, [&](const RecordFrame &frame) { return going = !stopSignal && put(frame); }, fault);
  return whole && going;
}

// A record file, frame by frame, into a new store.
int textToStore(const ConvertJob &job, const FrameSource &source, const char *program) {
  const std::string group = job.sensor.empty() ? kDefaultGroup : job.sensor;
  const nlohmann::json attributes = {
      {"program", "rangeview-convert"},
      {"version", job.version},
      {"converted_from", fs::u8path(job.input).filename().u8string()},
      {"timed", false},
      {"time_note", "converted from a text recording, whose frames were never timed: no time array"}};
  StoreWriter store;
  store.describe(storeAttributes("rangeview-convert", job.version, job.arguments, (int64_t)time(nullptr)));
  std::string reason;
  if (!store.create(job.output, {group}, {attributes}, reason, false)) return fail(program, job.output, reason);
  SourceFault fault;
  bool written = true;
  const bool read = eachFrame(source, [&](const RecordFrame &frame) { return written = store.append(frame, 0, reason); },
                              fault);
  const bool closed = store.close(reason) && written;
  if (stopSignal || !read || !closed || store.framesOnDisk() == 0) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(job.output), ignored);  // ours: it did not exist before
    if (stopSignal) return stopped(program);
    if (!closed) return fail(program, job.output, reason);
    if (!fault.text.empty()) return fail(program, job.input, faultText(fault));
    return fail(program, job.input, "the file holds no frame block");
  }
  return 0;
}

// A store's group, frame by frame, into a new record file written as the
// recorder writes it, under a temporary name until it is whole.
int storeToText(const ConvertJob &job, const FrameSource &source, const char *program) {
  if (source.frameCount() == 0 && source.damage().text.empty())
    return fail(program, job.input, "the store holds no frame");
  RecordWriter writer;
  if (!openTemporaryRecordWriter(writer, job.output)) return fail(program, job.output, std::strerror(errno));
  SourceFault fault;
  WriteFailure failure;
  bool written = true;
  const bool read = eachFrame(
      source, [&](const RecordFrame &frame) { return written = appendRecordFrame(writer, frame, failure); }, fault);
  if (written) closeRecordWriter(writer);
  const std::string partial = writer.name;
  if (!read || !written || stopSignal) {
    removeFile(partial.c_str());
    if (stopSignal) return stopped(program);
    if (!written) return fail(program, job.output, std::strerror(failure.error));
    return fail(program, job.input, faultText(fault));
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
  // Text is written to a store and a store's group to text: the output's
  // name says which (the command line checked the input is the other).
  const bool toStore = isStoreName(job.output);
  const OpenedRecording opened = openRecording(job.input, toStore ? "" : job.sensor);
  if (!opened.source) return openFailure(program, job.input, opened);
  return toStore ? textToStore(job, *opened.source, program) : storeToText(job, *opened.source, program);
}
