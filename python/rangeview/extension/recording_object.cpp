#include "python/rangeview/extension/gil.h"
#include "python/rangeview/extension/recording_object.h"

#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include "python/rangeview/extension/frame_object.h"
#include "record/text_source.h"
#include "recording/open_recording.h"
#include "recording/recording_pose.h"
#include "recording/rig_frames.h"
#include "report/report_times.h"

namespace {


const char kNoFrame[] = "the file holds no frame block";
// Long reads look for Ctrl-C this often (about a millisecond of parsing).
const long kFramesBetweenLooks = 8;


long frameNumber(const Recording &recording, const py::handle &value) {
  long i = py::module_::import("operator").attr("index")(value).cast<long>();
  if (i < 0) i += recording.frames;
  if (i < 0 || i >= recording.frames)
    throw py::index_error("no frame " + py::str(value).cast<std::string>() + " in " + std::to_string(recording.frames));
  return i;
}

// Frame i, with its time in seconds after the store's first frame when timed.
Frame frameAt(Recording &recording, long i) {
  ReadTicket ticket(recording);
  auto frame = std::make_unique<RecordFrame>();
  const FrameSource &source = *recording.source;
  SourceFault fault;
  int64_t time = 0;
  bool read;
  {
    GilFree released;
    read = source.readFrame(i, *frame, fault) && (!source.timed() || source.readTimes(i, i + 1, &time, fault));
  }
  if (!read) raiseSourceFault(recording, fault);
  Frame out = frameOf(*frame, i);
  if (source.timed()) out.time = (double)time / 1e6;
  return out;
}

py::object item(Recording &recording, const py::handle &key) {
  if (py::isinstance<py::slice>(key)) {
    size_t start, stop, step, length;
    if (!py::reinterpret_borrow<py::slice>(key).compute((size_t)recording.frames, &start, &stop, &step, &length))
      throw py::error_already_set();
    py::list frames;
    for (size_t k = 0; k < length; k++) frames.append(frameAt(recording, (long)(start + k * step)));
    return frames;
  }
  {
    ReadTicket ticket(recording);  // a closed recording says so before any index error
  }
  return py::cast(frameAt(recording, frameNumber(recording, key)));
}

py::array_t<uint16_t> readSection(Recording &recording, const std::string &section, long start,
                                  std::optional<long> stop) {
  const int which = section == "distance" ? 0 : section == "amplitude" ? 1 : section == "raw" ? 2 : -1;
  if (which < 0) throw py::value_error("section must be \"distance\", \"amplitude\" or \"raw\", not \"" + section + "\"");
  ReadTicket ticket(recording);
  long end;
  std::tie(start, end) = frameRange(recording, start, stop);
  py::array_t<uint16_t> out({(py::ssize_t)(end - start), (py::ssize_t)kRecordHeight, (py::ssize_t)kRecordWidth});
  if (end == start) return out;
  uint16_t *data = out.mutable_data();
  bool failed = false, interrupted = false;
  SourceFault fault;
  {
    GilFree released;
    // In pieces, with a look for Ctrl-C between them.
    const long piece = std::max(256L, recording.source->framesReadTogether());
    for (long first = start; first < end && !failed && !interrupted; first += piece) {
      const long last = std::min(end, first + piece);
      failed = !recording.source->readSection(which, first, last, data + (first - start) * kRecordHeight * kRecordWidth,
                                              fault);
      interrupted = interruptedWithoutGil();
    }
  }
  if (interrupted) throw py::error_already_set();  // Ctrl-C
  if (failed) raiseSourceFault(recording, fault);
  return out;
}

// Every value of every frame, in one pass: the damage a reader would find
// first, with its line; empty for a sound recording.
SourceFault firstDamage(const FrameSource &source) {
  SourceFault fault;
  source.readFramesInOrder(0, FrameSource::kToTheEnd, [](const RecordFrame &) { return true; }, fault);
  return fault;
}

std::string describe(Recording &recording) {
  const std::string path = py::repr(recording.path).cast<std::string>();
  std::lock_guard<std::mutex> lock(recording.guard);
  if (recording.closed) return "<rangeview.Recording " + path + " closed>";
  const std::string sensor =
      recording.sensor.empty() ? "" : " sensor=" + py::repr(py::str(recording.sensor)).cast<std::string>();
  const std::string fault = py::repr(faultTuple(recording.fault)).cast<std::string>();
  return "<rangeview.Recording " + path + sensor + " frames=" + std::to_string(recording.frames) + " fault=" + fault +
         ">";
}

}  // namespace

ReadTicket::ReadTicket(Recording &recording) : recording_(recording) {
  std::lock_guard<std::mutex> lock(recording.guard);
  if (recording.closed) throw py::value_error("the recording is closed");
  recording.active++;
}

ReadTicket::~ReadTicket() {
  {
    std::lock_guard<std::mutex> lock(recording_.guard);
    recording_.active--;
  }
  recording_.idle.notify_all();
}

// The first damage found is the one `fault` tells; a read may find damage
// before what the open found.
void noteFault(Recording &recording, long line, const std::string &text) {
  std::lock_guard<std::mutex> lock(recording.guard);
  if (!recording.fault || (line > 0 && (recording.fault->first == 0 || line < recording.fault->first)))
    recording.fault = std::make_pair(line, text);
}

void raiseFault(Recording &recording, long line, const std::string &text) {
  noteFault(recording, line, text);
  throw RecordError(faultText(line, text));
}

void raiseSourceFault(Recording &recording, const SourceFault &fault) {
  if (fault.changed) throw RecordError("the file changed after it was opened: " + faultWords(fault, 0));
  raiseFault(recording, fault.line, faultWords(fault, 0));
}

std::pair<long, long> frameRange(const Recording &recording, long start, std::optional<long> stop) {
  const long frames = recording.frames;
  long end = stop.value_or(frames);
  if (start < 0) start += frames;
  if (end < 0) end += frames;
  start = std::max(0L, std::min(start, frames));
  return {start, std::max(start, std::min(end, frames))};
}

void Recording::close() {
  GilFree released;  // a read ending takes the GIL back
  std::unique_lock<std::mutex> lock(guard);
  closed = true;
  idle.wait(lock, [this] { return active == 0; });
  source.reset();
}

void raiseOpenFailure(const py::object &path, const OpenedRecording &opened) {
  // Made only for a message: a name the system took may be no text.
  const std::string name = py::str(path).cast<std::string>();
  if (opened.error == OpenError::kNoSensors)
    throw py::value_error("sensor= names a group of a Zarr store; " + name + " is a record file");
  if (isSensorChoice(opened.error)) throw py::value_error(name + ": " + opened.reason);
  if (opened.error == OpenError::kIo && opened.systemError != 0)
    raiseOSError(opened.systemError, path, opened.systemError == ESPIPE ? opened.reason.c_str() : nullptr);
  throw RecordError(name + ": " + opened.reason);
}

OpenedRecording openForTask(const py::object &pathObject, const std::optional<std::string> &sensor,
                            const FrameSource::Part *part) {
  const py::object path = py::module_::import("os").attr("fspath")(pathObject);
  const std::string systemPath = fileSystemPath(path);
  OpenedRecording opened;
  {
    GilFree released;
    opened = part ? openRecordingPart(systemPath, sensor.value_or(""), *part)
                  : openRecording(systemPath, sensor.value_or(""));
  }
  if (!opened.source) raiseOpenFailure(path, opened);
  return opened;
}

namespace {

const char kNoStoreFrame[] = "the store holds no frame";

// The recording at the Recording's path, through the one door, its frames
// found and a record file sealed: a store's group (the only one, or
// `sensor`), or a record file. A sensor the store lacks, none named of
// several, or one named for a record file is the caller's error
// (ValueError); a file that cannot be opened an OSError; a store that will
// not open a RecordError. With `frames` (a pickled recording opened again)
// it holds the frames it held then.
void openSource(Recording &recording, const std::string &sensor, long frames = -1) {
  OpenedRecording opened;
  SourceFault found;
  bool sealed = true;
  int sealError = 0;
  {
    GilFree released;
    opened = openRecording(recording.systemPath, sensor);
    if (opened.source) {
      found = opened.source->damage();  // a record file's frames are found here
      if (!found.io) sealed = opened.source->seal(), sealError = errno;
    }
  }
  // Made only for a message: a name the system took may be no text.
  const auto name = [&recording] { return py::str(recording.path).cast<std::string>(); };
  if (!opened.source) raiseOpenFailure(recording.path, opened);
  if (found.io) raiseOSError(EIO, recording.path, found.text.c_str());
  if (!sealed) raiseOSError(sealError, recording.path);
  const long held = opened.source->frameCount();
  if (frames > held)
    throw RecordError(name() + ": the store holds " + std::to_string(held) + " frames, fewer than the " +
                      std::to_string(frames) + " it held");
  recording.frames = frames < 0 ? held : frames;
  recording.sensor = opened.source->sensor();
  if (!found.text.empty()) recording.fault = std::make_pair(found.line, faultWords(found, 0));
  recording.source = std::move(opened.source);
}

}  // namespace

std::unique_ptr<Recording> openPythonRecording(const py::object &pathObject, bool strict,
                                               const std::optional<std::string> &sensor) {
  auto recording = std::make_unique<Recording>();
  recording->path = py::module_::import("os").attr("fspath")(pathObject);
  recording->systemPath = fileSystemPath(pathObject);
  openSource(*recording, sensor.value_or(""));
  recording->closed = false;
  if (strict) {
    // Every value read, in order: the first damage anywhere.
    SourceFault first;
    {
      GilFree released;
      first = firstDamage(*recording->source);
    }
    if (first.changed) throw RecordError("the file changed after it was opened: " + faultWords(first, 0));
    if (!first.text.empty()) recording->fault = std::make_pair(first.line, faultWords(first, 0));
  }
  if (!recording->fault && recording->frames == 0)
    recording->fault = std::make_pair(0L, std::string(recording->sensor.empty() ? kNoFrame : kNoStoreFrame));
  if (strict && recording->fault) throw RecordError(faultText(recording->fault->first, recording->fault->second));
  return recording;
}

namespace {

// A recording pickles as its path and what it found: a record file its
// index and seal, so that unpickled (in another process, on another machine
// that sees the same file) it opens the file again without a pass over it;
// a store its group and how many frames were read as its length.
py::tuple recordingState(Recording &recording) {
  ReadTicket ticket(recording);
  const auto *text = dynamic_cast<const TextFrameSource *>(recording.source.get());
  if (text == nullptr) {
    std::lock_guard<std::mutex> lock(recording.guard);
    return py::make_tuple(recording.path, py::str("zarr"), recording.sensor, recording.frames,
                          faultTuple(recording.fault));
  }
  TextFrameSource::Saved saved;
  {
    GilFree released;
    saved = text->saved();
  }
  std::string starts;
  starts.reserve(saved.starts.size() * 8);
  for (int64_t start : saved.starts)
    for (int b = 0; b < 8; b++) starts += (char)((uint64_t)start >> (8 * b) & 0xff);
  py::list marks, damaged;
  for (const FrameIndex::LineMark &mark : saved.lineMarks) marks.append(py::make_tuple(mark.frame, mark.linesBefore));
  for (size_t frame : saved.damaged) damaged.append(frame);
  py::object fault;
  {
    std::lock_guard<std::mutex> lock(recording.guard);
    fault = faultTuple(recording.fault);
  }
  const FileIdentity &id = saved.seal.identity;
  const py::tuple sealed =
      py::make_tuple(id.device, id.number, id.size, id.modifiedNs, saved.seal.sealedEnd, saved.seal.tailHash);
  return py::make_tuple(recording.path, py::bytes(starts), saved.wholeEnd, recording.frames, fault, sealed,
                        py::make_tuple(marks, damaged));
}

// Into a blank Recording (made by __new__, as pickle makes it), never into
// one in use. A state of six fields carries the file's seal, which the file
// opened again must match (an older state of five is sealed anew); a
// seventh, where the lines of frames after damage begin and which frames
// are stretches of damage.
void restoreRecording(Recording &recording, const py::tuple &state) {
  if (!recording.closed || !recording.path.is_none()) throw std::runtime_error("only a new Recording takes a state");
  if (state.size() < 5 || state.size() > 7) throw py::value_error("not the state of a pickled Recording");
  if (py::isinstance<py::str>(state[1])) {
    recording.path = state[0];
    recording.systemPath = fileSystemPath(state[0]);
    openSource(recording, state[2].cast<std::string>(), state[3].cast<long>());
    recording.fault = faultFromTuple(state[4]);
    recording.closed = false;
    return;
  }
  const py::object path = state[0];
  const std::string systemPath = fileSystemPath(path);
  const std::string starts = state[1].cast<std::string>();
  const long frames = state[3].cast<long>();
  if (starts.size() != (size_t)frames * 8) throw py::value_error("not the state of a pickled Recording");
  TextFrameSource::Saved saved;
  for (size_t i = 0; i < starts.size(); i += 8) {
    uint64_t start = 0;
    for (int b = 0; b < 8; b++) start |= (uint64_t)(unsigned char)starts[i + b] << (8 * b);
    saved.starts.push_back((int64_t)start);
  }
  saved.wholeEnd = state[2].cast<int64_t>();
  if (state.size() == 7) {
    const py::tuple damage = state[6].cast<py::tuple>();
    for (const py::handle mark : damage[0].cast<py::list>()) {
      const py::tuple pair = mark.cast<py::tuple>();
      saved.lineMarks.push_back({pair[0].cast<size_t>(), pair[1].cast<long>()});
    }
    for (const py::handle frame : damage[1].cast<py::list>()) saved.damaged.push_back(frame.cast<size_t>());
  }
  const Fault fault = faultFromTuple(state[4]);
  if (state.size() >= 6) {
    const py::tuple sealed = state[5].cast<py::tuple>();
    saved.seal.identity.device = sealed[0].cast<uint64_t>();
    saved.seal.identity.number = sealed[1].cast<uint64_t>();
    saved.seal.identity.size = sealed[2].cast<int64_t>();
    saved.seal.identity.modifiedNs = sealed[3].cast<int64_t>();
    saved.seal.sealedEnd = sealed[4].cast<int64_t>();
    saved.seal.tailHash = sealed[5].cast<uint64_t>();
  }
  auto text = std::make_unique<TextFrameSource>();
  std::string reason, change;
  bool opened;
  int error;
  {
    GilFree released;
    opened = text->openSaved(systemPath, saved, state.size() >= 6, reason, change);
    error = errno;
  }
  if (!change.empty()) throw RecordError("the file changed after it was pickled: " + change);
  if (!opened) raiseOSError(error, path, error == ESPIPE ? reason.c_str() : nullptr);
  recording.path = path;
  recording.systemPath = systemPath;
  recording.source = std::move(text);
  recording.frames = frames;
  recording.fault = fault;
  recording.closed = false;
}

}  // namespace

namespace {

py::object timesOf(Recording &recording) {
  ReadTicket ticket(recording);
  if (!recording.source || !recording.source->timed()) return py::none();
  py::array_t<int64_t> out((py::ssize_t)recording.frames);
  SourceFault fault;
  bool read;
  {
    GilFree released;
    read = recording.source->readTimes(0, recording.frames, out.mutable_data(), fault);
    const int64_t origin = recording.source->originUtcUs();
    int64_t *times = out.mutable_data();
    for (long i = 0; read && i < recording.frames; i++) times[i] += origin;
  }
  if (!read) raiseFault(recording, fault.line, faultWords(fault, 0));
  return out.attr("view")("datetime64[us]");
}

// Each frame of the first recording and the frame of each recording paired
// with it, as the rig's programs pair them: (frames, recordings), -1 none.
py::array_t<int64_t> rigFramesOf(const std::vector<Recording *> &recordings) {
  std::vector<std::unique_ptr<ReadTicket>> tickets;
  std::vector<RigMember> members(recordings.size());
  std::vector<std::vector<int64_t>> times(recordings.size());
  for (size_t m = 0; m < recordings.size(); m++) {
    Recording &recording = *recordings[m];
    tickets.push_back(std::make_unique<ReadTicket>(recording));
    members[m].frames = recording.frames;
    if (!recording.source || !recording.source->timed()) continue;
    members[m].originUtcUs = recording.source->originUtcUs();
    times[m].resize((size_t)recording.frames);
    SourceFault fault;
    bool read;
    {
      GilFree released;
      read = recording.source->readTimes(0, recording.frames, times[m].data(), fault);
    }
    if (!read) raiseFault(recording, fault.line, faultWords(fault, 0));
    members[m].times = &times[m];
    members[m].gapUs = medianGapUs(times[m]);
  }
  const long frames = members.empty() ? 0 : members[0].frames;
  py::array_t<int64_t> out({(py::ssize_t)frames, (py::ssize_t)members.size()});
  int64_t *pairs = out.mutable_data();
  {
    GilFree released;
    for (long k = 0; k < frames; k++) {
      const std::vector<RigPick> picks = rigFrame(members, k);
      for (size_t m = 0; m < picks.size(); m++) pairs[(size_t)k * picks.size() + m] = picks[m].frame;
    }
  }
  return out;
}

std::vector<std::string> sensorsOf(const py::object &path) {
  const std::string systemPath = fileSystemPath(path);
  std::vector<std::string> groups;
  std::string reason;
  bool listed = false;
  {
    GilFree released;
    listed = recordingSensors(systemPath, groups, reason) == OpenError::kNone;
  }
  if (!listed) throw RecordError(py::str(path).cast<std::string>() + ": " + reason);
  return groups;
}

}  // namespace

void bindRecording(py::module_ &m) {
  py::class_<Recording> recording(m, "Recording",
                        "A record file or a Zarr store's sensor, read by position: rec[i] costs the same at any i\n"
                        "(a record file's frames are found by an index). Safe to read from many threads at once, and\n"
                        "in processes forked after the open. Pickled, it is its path and index (a store's: its sensor\n"
                        "and length): another process (another machine seeing the same file) reads it without a new\n"
                        "pass, and refuses a file that changed since.");
  blankNew<Recording>(recording);
  recording
      .def("__len__", [](Recording &r) {
        ReadTicket ticket(r);
        return r.frames;
      })
      .def("__getitem__", &item, py::arg("i"),
           "Frame i (negative counts from the end), or a list of frames for a slice.")
      .def("__iter__", [](py::object self) {
        // Frames in order, one at a time.
        const py::module_ builtins = py::module_::import("builtins");
        return builtins.attr("iter")(
            builtins.attr("map")(self.attr("__getitem__"), builtins.attr("range")(self.attr("__len__")())));
      })
      .def("read", &readSection, py::arg("section"), py::arg("start") = 0, py::arg("stop") = py::none(),
           "Frames start to stop-1 of one section (\"distance\", \"amplitude\" or \"raw\") as one (N, 24, 320)\n"
           "uint16 array, in one pass that parses only that section's values.")
      .def_property_readonly("fault", [](Recording &r) -> py::object {
        std::lock_guard<std::mutex> lock(r.guard);
        return faultTuple(r.fault);
      }, "None for a sound file, else (line, what was expected there) of the first damage found (line 0: none\n"
         "to name, as for a file with no frame).")
      .def_property_readonly("path", [](const Recording &r) { return r.path; })
      .def_property_readonly("sensor", [](const Recording &r) -> py::object {
        if (r.sensor.empty()) return py::none();
        return py::str(r.sensor);
      }, "The store's group read (a sensor's name); None for a record file.")
      .def_property_readonly("_attributes", [](Recording &r) -> std::string {
        // A store's group attributes as JSON text ("{}" for a record file).
        return r.source ? r.source->attributes() : std::string("{}");
      })
      .def_property_readonly("_pose", [](Recording &r) -> py::object {
        // The sensor's pose on its rig as the store keeps it, by the programs' own rule: (x, y, z, yaw,
        // pitch, roll), None when it keeps none; ValueError when what it keeps is no pose.
        SensorPose pose;
        switch (attributesPose(r.source ? r.source->attributes() : std::string("{}"), pose)) {
          case RecordingPose::kNone: return py::none();
          case RecordingPose::kMalformed: throw py::value_error("its pose attribute is not six numbers x, y, z, yaw, pitch, roll");
          case RecordingPose::kKept: break;
        }
        return py::make_tuple(pose.x, pose.y, pose.z, pose.yaw, pose.pitch, pose.roll);
      })
      .def_property_readonly("_chunk_frames", [](Recording &r) -> long {
        // Frames per chunk of a store (tasks that read whole chunks); 0 for a record file.
        return r.source ? r.source->chunkFrames() : 0;
      })
      .def("_report_times", [](Recording &r, long frames) -> py::object {
        // The first `frames` frames' start_utc, duration_s and frames_probably_lost as summary.csv
        // writes them (rangeview-report's rule); None for a recording that did not time its frames.
        ReadTicket ticket(r);
        if (frames < 0 || frames > r.frames) throw py::value_error("frames out of the recording");
        RecordingTimes times;
        {
          GilFree released;
          times = reportedTimes(*r.source, 0, frames);
        }
        if (!times.known) return py::none();
        const TimeFields fields = timeFields(times);
        py::dict out;
        out["start_utc"] = fields.startUtc;
        out["duration_s"] = fields.durationS;
        out["frames_probably_lost"] = fields.framesProbablyLost;
        return out;
      }, py::arg("frames"))
      .def_property_readonly("times", &timesOf,
           "Each frame's arrival as numpy datetime64[us] (UTC), from a store that timed its frames; None for\n"
           "a record file or a store converted from one. frame.time is the same moment in seconds after the\n"
           "store's first frame: the differences are those of the live frames' .time (time.monotonic()).")
      .def_property_readonly("closed", [](Recording &r) {
        std::lock_guard<std::mutex> lock(r.guard);
        return r.closed;
      })
      .def("close", &Recording::close, "Closes the file, after the reads under way; later reads raise ValueError.")
      .def("_parts", [](Recording &r, long frames) {
        // (first, count, place) of parts of about `frames` frames, for tasks
        // that each open and read one part on their own (_part_stats).
        if (frames < 1) throw py::value_error("frames must be at least 1");
        ReadTicket ticket(r);
        py::list parts;
        for (const FrameSource::Part &part : r.source->parts(frames))
          parts.append(py::make_tuple(part.first, part.count, part.place));
        return parts;
      }, py::arg("frames"))
      .def("__repr__", &describe)
      .def("__getstate__", &recordingState)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Recording &r, py::args) { r.close(); });
  defineSetState(recording, &restoreRecording);

  m.def("open", &openPythonRecording, py::arg("path"), py::arg("strict") = false, py::arg("sensor") = py::none(),
        "Opens a record file or a Zarr store's recording (str, bytes or os.PathLike). A store: its only\n"
        "sensor, or the one named by sensor= (ValueError when it has several and none is named). A damaged\n"
        "recording opens with its whole frames and .fault says where; with strict=True every value is\n"
        "checked first and any damage, or a recording with no frame, raises RecordError. A missing or\n"
        "unreadable file raises OSError (IsADirectoryError for a folder that is no store).");
  m.def("_is_store", [](const py::object &path) { return isRecordingStore(fileSystemPath(path)); }, py::arg("path"),
        "Whether path names a Zarr store rather than a record file: the one rule every reader goes by.");
  m.def("_rig_frames", &rigFramesOf, py::arg("recordings"),
        "For each frame of the first recording, the frame of each recording of the same moment (the\n"
        "nearest in time within its median gap; the same number when untimed), -1 for none: an int64\n"
        "array (frames, recordings).");
  m.def("_group_of", [](const py::object &path) -> std::optional<std::string> {
    RecordingPlace place;
    std::string reason;
    const std::string systemPath = fileSystemPath(path);
    placeRecording(systemPath, "", place, reason);
    if (place.path == systemPath) return std::nullopt;
    return place.sensor;
  }, py::arg("path"), "The sensor whose group path is the folder of (STORE.zarr/NAME gives NAME), or None.");
  m.def("_recording_files", [](const py::object &path, const std::optional<std::string> &sensor) {
    // As the system names them (bytes): os.fsdecode makes them Python's paths.
    py::list files;
    for (const std::string &file : openForTask(path, sensor, nullptr).source->files()) files.append(py::bytes(file));
    return files;
  }, py::arg("path"), py::arg("sensor") = py::none(),
        "The files a recording is read from (what a change to it changes), found without reading its frames.");
  m.def("_frames_at_most", [](const py::object &path, const std::optional<std::string> &sensor) {
    const OpenedRecording opened = openForTask(path, sensor, nullptr);
    GilFree released;
    return opened.source->framesAtMost();
  }, py::arg("path"), py::arg("sensor") = py::none(),
        "At most this many frames are in the recording, known without finding them (-1: unknown).");
  m.def("sensors", &sensorsOf, py::arg("path"),
        "The sensors (groups) of the Zarr store at path, in name order; RecordError when it is no store.");
}
