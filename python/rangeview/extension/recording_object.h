// A recording (a record file or a store's group, opened through the one
// door) as a sequence of frames: len() is the whole frames found at open
// and never changes; a frame that cannot be read raises each time it is
// asked for. Any number of threads may read at
// once: every read names its offset in the file and decodes into memory of
// its own, without the GIL. close() waits for the reads under way; reads
// after it raise ValueError.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "python/rangeview/extension/conversions.h"
#include "record/frame_source.h"
#include "recording/open_recording.h"

struct Recording {
  py::object path = py::none();  // as given, after os.fspath
  std::string systemPath;  // as the system takes it
  // Whatever holds it; a record file's is sealed: a change to the file
  // since its frames were found is a read's fault.
  std::unique_ptr<FrameSource> source;
  long frames = 0;
  std::string sensor;  // a store's group; empty for a record file

  std::mutex guard;  // closed, active and fault
  std::condition_variable idle;
  bool closed = true;  // until a file is open: a blank Recording reads nothing
  int active = 0;      // reads under way
  Fault fault;

  // The file closes with the object (every read holds a reference to it,
  // so none can be under way then).
  void close();
};

// A read under way: counted while it runs, refused once the recording is
// closed.
class ReadTicket {
 public:
  explicit ReadTicket(Recording &recording);
  ~ReadTicket();
  ReadTicket(const ReadTicket &) = delete;
  ReadTicket &operator=(const ReadTicket &) = delete;

 private:
  Recording &recording_;
};


// Damage found by a read: kept in `fault` when it comes before what was known.
void noteFault(Recording &recording, long line, const std::string &text);
[[noreturn]] void raiseFault(Recording &recording, long line, const std::string &text);
// RecordError for a read's fault: a change to the file said as one, damage
// kept in the recording's `fault` first.
[[noreturn]] void raiseSourceFault(Recording &recording, const SourceFault &fault);

// Frames start to stop-1 as Python slices take them (negative counts from
// the end), within the recording: [first, end).
std::pair<long, long> frameRange(const Recording &recording, long start, std::optional<long> stop);

// The error Python's open raises for a recording that could not be opened.
[[noreturn]] void raiseOpenFailure(const py::object &path, const OpenedRecording &opened);
// A recording (or a part of one, as its _parts gave it) opened for a task
// that reads it once: no index made, nothing sealed; raises as open does.
OpenedRecording openForTask(const py::object &path, const std::optional<std::string> &sensor,
                            const FrameSource::Part *part);

std::unique_ptr<Recording> openPythonRecording(const py::object &path, bool strict, const std::optional<std::string> &sensor);
void bindRecording(py::module_ &m);
