// The Python module `rangeview`: recordings and the live link as numpy
// arrays, through the same C++ the viewer and the tools run, so a value in
// Python is the value on screen.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "device/frame_receiver.h"
#include "device/platform_files.h"
#include "device/protocol.h"
#include "device/socket_layer.h"
#include "device/transport.h"
#include "pipeline/back_projection.h"
#include "pipeline/color_map.h"
#include "pipeline/frame_images.h"
#include "pipeline/remap.h"
#include "record/frame_index.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

namespace py = pybind11;

namespace {

using Image = py::array_t<uint16_t, py::array::c_style>;

// A value error of a damaged record file: the line and what was expected.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// os.fspath accepts str, bytes and os.PathLike. Bytes, or a PathLike that returns bytes, are
// refused, so the result is always text, cast to UTF-8.
std::string pathText(const py::object &path) {
  const py::object text = py::module_::import("os").attr("fspath")(path);
  if (!py::isinstance<py::str>(text)) throw py::type_error("a path is a str or an os.PathLike of str, not bytes");
  return text.cast<std::string>();
}

[[noreturn]] void raiseOSError(int code, const py::object &path) {
  // OSError called with (errno, strerror, path) picks its subclass. Raising the instance under its
  // own type lets `except FileNotFoundError` catch it. errno must still hold the failure when this
  // is called.
  const py::object error = py::module_::import("builtins").attr("OSError")(code, std::strerror(code), path);
  // OSError picks its subclass from the code (FileNotFoundError, PermissionError ...).
  PyErr_SetObject((PyObject *)Py_TYPE(error.ptr()), error.ptr());
  throw py::error_already_set();
}

Image imageOf(const uint16_t (*rows)[kRecordWidth]) {
  Image image({kRecordHeight, kRecordWidth});
  // A whole 24 x 320 block is copied into a new array, so the array shares no memory with the
  // frame it came from.
  std::memcpy(image.mutable_data(), &rows[0][0], sizeof(uint16_t) * kRecordWidth * kRecordHeight);
  return image;
}

// A (24, 320) uint16 array, or a TypeError/ValueError naming the argument.
Image imageArgument(const py::handle &value, const char *name) {
  // Type, dtype and shape are checked in that order. Image::ensure then returns a C-contiguous
  // array, copying a transposed or sliced view.
  if (!py::isinstance<py::array>(value)) throw py::type_error(std::string(name) + " must be a numpy array");
  const py::array array = py::reinterpret_borrow<py::array>(value);
  if (!array.dtype().is(py::dtype::of<uint16_t>()))
    throw py::type_error(std::string(name) + " must be of dtype uint16, not " + py::str(array.dtype()).cast<std::string>());
  if (array.ndim() != 2 || array.shape(0) != kRecordHeight || array.shape(1) != kRecordWidth)
    throw py::value_error(std::string(name) + " must have the shape (24, 320)");
  return Image::ensure(array);
}

cv::Mat matOf(const Image &image) {
  // clone() gives OpenCV its own copy. The Mat then outlives the array, and nothing is written
  // through the const_cast pointer.
  return cv::Mat(kRecordHeight, kRecordWidth, CV_16UC1, const_cast<uint16_t *>(image.data())).clone();
}

struct Frame {
  Image distance, amplitude, raw;
  long index;
};

Frame frameOf(const RecordFrame &frame, long index) {
  return Frame{imageOf(frame.distance), imageOf(frame.amplitude), imageOf(frame.raw), index};
}

// ---- recordings ----

struct Recording {
  // The text path, kept for error messages and the path property.
  std::string path;
  // The handle that frame reads use; null once closed.
  FILE *file = nullptr;
  // The frame positions found when the file was opened, used to seek straight to any frame.
  std::unique_ptr<FrameIndex> index = std::make_unique<FrameIndex>();
  long frames = 0;
  // The earliest damage seen, as (line, what was expected there).
  std::optional<std::pair<long, std::string>> fault;

  // The file closes when the object is destroyed, even without close().
  ~Recording() { close(); }
  void close() {
    if (file) fclose(file);
    file = nullptr;
  }
  void needOpen() const {
    if (file == nullptr) throw py::value_error("the recording is closed");
  }
  void noteFault(long line, const std::string &text, long wholeFrames) {
    // Only the earliest line of damage is kept. frames shrinks to the frames whole before it:
    // frames=100 with frame 60 failing leaves 60, so len() drops.
    if (!fault || line < fault->first) fault = std::make_pair(line, text);
    frames = std::min(frames, wholeFrames);
  }
  std::string faultText() const { return "line " + std::to_string(fault->first) + ": " + fault->second; }

  Frame at(long i) {
    needOpen();
    // Negative i counts from the end: with 100 frames, -1 is 99, while -101 stays negative and
    // raises IndexError.
    if (i < 0) i += frames;
    if (i < 0 || i >= frames) throw py::index_error("no frame " + std::to_string(i) + " in " + std::to_string(frames));
    static RecordFrame frame;
    long line = 0;
    std::string error;
    bool read;
    {
      // Other Python threads run during the disk read and parse.
      py::gil_scoped_release released;
      read = readIndexedFrame(file, *index, (size_t)i, frame, &line, error);
    }
    // A failed read also lowers len() to i, so any later index at or past i raises IndexError
    // rather than reading again.
    if (!read) {
      noteFault(line, error, i);
      throw RecordError(faultText());
    }
    return frameOf(frame, i);
  }

  py::array_t<uint16_t> read(const std::string &section, long start, std::optional<long> stop) {
    needOpen();
    // Maps the section name to the index readRecordSection takes.
    const int which = section == "distance" ? 0 : section == "amplitude" ? 1 : section == "raw" ? 2 : -1;
    if (which < 0) throw py::value_error("section must be \"distance\", \"amplitude\" or \"raw\", not \"" + section + "\"");
    // Slice clamping: with frames=100, start=-10 and no stop give [90, 100). start=50 and stop=20
    // give end=max(50, 20)=50, an empty (0, 24, 320) array.
    long end = stop.value_or(frames);
    if (start < 0) start += frames;
    if (end < 0) end += frames;
    start = std::max(0L, std::min(start, frames));
    end = std::max(start, std::min(end, frames));
    py::array_t<uint16_t> out({(py::ssize_t)(end - start), (py::ssize_t)kRecordHeight, (py::ssize_t)kRecordWidth});
    if (end == start) return out;
    uint16_t *data = out.mutable_data();
    long line = 0, failedAt = -1;
    std::string error;
    {
      py::gil_scoped_release released;
      // One pass from the first frame asked, only the section asked parsed.
      RecordReader reader = readerAtFrame(file, *index, (size_t)start);
      for (long i = start; i < end; i++) {
        // Each frame's values go straight into its own 24 x 320 slab of the output array, with no
        // staging copy.
        uint16_t(*rows)[kRecordWidth] = reinterpret_cast<uint16_t(*)[kRecordWidth]>(data + (i - start) * kRecordHeight * kRecordWidth);
        if (!readRecordSection(reader, which, rows)) {
          failedAt = i;
          line = reader.errorLine;
          // A read error's text is preferred over the parse error's.
          error = reader.readError.empty() ? reader.error : reader.readError;
          break;
        }
      }
    }
    // The fault and the shorter len are recorded before raising, and the partly filled array is
    // dropped.
    if (failedAt >= 0) {
      noteFault(line, error, failedAt);
      throw RecordError(faultText());
    }
    return out;
  }
};

// Two handles are opened: one is used and closed by buildFrameIndex, the other stays for reads. If
// the second open fails, the unique_ptr closes the first on the way out.
std::unique_ptr<Recording> openRecording(const py::object &pathObject, bool strict) {
  auto recording = std::make_unique<Recording>();
  recording->path = pathText(pathObject);
  recording->file = openFile(recording->path.c_str(), "rb");
  if (recording->file == nullptr) raiseOSError(errno, pathObject);
  FILE *indexFile = openFile(recording->path.c_str(), "rb");
  if (indexFile == nullptr) raiseOSError(errno, pathObject);
  bool indexed;
  long line = 0;
  std::string error;
  bool broken;
  {
    py::gil_scoped_release released;
    indexed = buildFrameIndex(indexFile, *recording->index);
    fclose(indexFile);
    // The tail is examined only when the index was built. It reports damage after the indexed
    // frames as a line and a text.
    broken = indexed && describeBrokenTail(recording->file, *recording->index, &line, error);
  }
  if (!indexed) throw py::value_error("cannot read " + recording->path + ": " + recording->index->readError);
  // A broken tail does not lower frames: len() is the indexed count, and the damage shows only in
  // fault.
  recording->frames = (long)indexedFrames(*recording->index);
  if (broken) recording->fault = std::make_pair(line, error);
  // strict turns a broken tail into RecordError. A file the index could not read at all has
  // already raised ValueError.
  if (strict && recording->fault) throw RecordError(recording->faultText());
  return recording;
}

// ---- the pipeline ----

Image undistort(const py::handle &raw) {
  const cv::Mat source = matOf(imageArgument(raw, "raw"));
  Image out({kRecordHeight, kRecordWidth});
  cv::Mat target(kRecordHeight, kRecordWidth, CV_16UC1, out.mutable_data());
  // Uses the maps built at import and writes straight into the output array's memory.
  remapNonZero(source, frameImages.mapX, frameImages.mapY, target);
  return out;
}

py::array_t<uint8_t> colorize(const py::handle &distance) {
  const cv::Mat source = matOf(imageArgument(distance, "distance"));
  // Produces three channels per pixel, in BGR order, as uint8.
  py::array_t<uint8_t> out({kRecordHeight, kRecordWidth, 3});
  cv::Mat target(kRecordHeight, kRecordWidth, CV_8UC3, out.mutable_data());
  colorizeImage(source, target);
  return out;
}

py::array_t<float> points(const py::handle &distance) {
  const Image image = imageArgument(distance, "distance");
  std::vector<float> xyz;
  xyz.reserve(3 * kRecordWidth * kRecordHeight);
  const uint16_t *values = image.data();
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const uint16_t d = values[r * kRecordWidth + c];
      // Zero distances are skipped, so M is the count of non-zero pixels, listed row by row, left
      // to right. An all-zero image gives a (0, 3) array.
      if (d == 0) continue;
      const SpacePoint at = spacePoint(r, c, d);
      xyz.insert(xyz.end(), {at.x, at.y, at.z});
    }
  py::array_t<float> out({(py::ssize_t)(xyz.size() / 3), (py::ssize_t)3});
  std::memcpy(out.mutable_data(), xyz.data(), xyz.size() * sizeof(float));
  return out;
}

// ---- the live link ----

long long nowMs() {
  using namespace std::chrono;
  // Uses the steady clock, so wall-clock changes do not disturb the receiver's timing.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only one Link at a time, because the frame receiver and frameImages are process-wide. It is set
// after a successful connect and cleared in stop().
bool linkInUse = false;  // the frame receiver and the images are the process's own

struct Link {
  SOCKET socket = INVALID_SOCKET;
  bool recordingHere = false;
  long framesGiven = 0;

  Link(const std::string &address, int port, const std::optional<py::object> &record) {
    if (linkInUse) throw std::runtime_error("one live link at a time: close the other first");
    if (inet_addr(address.c_str()) == INADDR_NONE && address != "255.255.255.255")
      throw py::value_error("address must be a dotted IPv4 address, not \"" + address + "\"");
    if (port < 1 || port > 65535) throw py::value_error("port must be from 1 to 65535");
    WSADATA data;
    // Every later exit path pairs this with WSACleanup: the failed-connect branch does so here,
    // and stop() does so otherwise.
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    peer.sin_addr.s_addr = inet_addr(address.c_str());
    int error = 0;
    {
      py::gil_scoped_release released;
      socket = openSocket();
      if (socket == INVALID_SOCKET || connectSocket(socket, &peer) == SOCKET_ERROR) error = WSAGetLastError();
    }
    // On failure the socket is closed and Winsock released before ConnectionError is raised, and
    // linkInUse stays false.
    if (error != 0 || socket == INVALID_SOCKET) {
      if (socket != INVALID_SOCKET) closesocket(socket);
      socket = INVALID_SOCKET;
      WSACleanup();
      const std::string message = "Connect device failed! (" + address + ":" + std::to_string(port) + ": " +
                                  socketErrorText(error) + ")";
      PyErr_SetString(PyExc_ConnectionError, message.c_str());
      throw py::error_already_set();
    }
    // This is set before recording starts, so a stop() on a later failure clears it.
    linkInUse = true;
    if (record) {
      const std::string path = pathText(*record);
      if (!startRecordingAs(path.c_str())) {
        stop();
        throw std::runtime_error("cannot create the record file " + path);
      }
      recordingHere = true;
    }
    bool started;
    {
      py::gil_scoped_release released;
      // The ROI command goes first and its reply is read into replyBytes, then the start command
      // is sent. The frame receiver starts with the current time whatever the outcome.
      started = sendAll(socket, kRoiCommand, kCommandLength) &&
                (receiveAll(socket, (char *)replyBytes, kRoiReplyBytes), sendAll(socket, kStartCommand, kCommandLength));
      startFrameReceiver(nowMs());
    }
    if (!started) {
      // stop() tells the sensor to stop and closes the socket before the error rises.
      stop();
      throw std::runtime_error("the sensor did not take the start commands");
    }
  }
  ~Link() { stop(); }

  // Tells the sensor to stop and to disconnect, waits for its close, and
  // closes; safe to call more than once.
  void stop() {
    // The record file closes first, even if the socket is already gone.
    if (recordingHere) closeRecording(), recordingHere = false;
    // A second call returns here, so close() and __exit__ may follow an error or each other.
    if (socket == INVALID_SOCKET) return;
    {
      py::gil_scoped_release released;
      sendAll(socket, kStopCommand, kCommandLength);
      sendAll(socket, kDisconnectCommand, kCommandLength);
      // Waits up to kDisconnectWaitMs for the sensor to close its side.
      closeAfterPeer(socket, kDisconnectWaitMs);
    }
    socket = INVALID_SOCKET;
    linkInUse = false;
    WSACleanup();
  }

  Frame next() {
    // A stopped link ends iteration rather than raising.
    if (socket == INVALID_SOCKET) throw py::stop_iteration();
    // Queued bytes are taken without the GIL, and an incomplete frame waits up to 100 ms for data.
    // Signals are then checked with the GIL held, so Ctrl-C interrupts within about that time.
    while (true) {
      FrameProgress progress;
      {
        py::gil_scoped_release released;
        progress = takeQueuedFrameBytes(socket, nowMs());
        if (progress == kFrameIncomplete) waitReadable(socket, 100);
      }
      if (progress == kLinkFailed) {
        const int code = receiveFailureCode();
        // The link is stopped before raising, so a later next() ends iteration.
        stop();
        throw std::runtime_error("recv failed: " + std::to_string(code));
      }
      if (progress == kFrameComplete) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C
    }
    // The frame is decoded and undistorted into the process-wide frameImages, then copied out
    // pixel by pixel.
    decodeFrame();
    remapNonZero(frameImages.rawDistance, frameImages.mapX, frameImages.mapY, frameImages.undistortedDistance);
    if (recording) writeFrameRecord();
    static RecordFrame frame;
    for (int r = 0; r < kRecordHeight; r++)
      for (int c = 0; c < kRecordWidth; c++) {
        frame.distance[r][c] = frameImages.undistortedDistance.at<uint16_t>(r, c);
        frame.raw[r][c] = frameImages.rawDistance.at<uint16_t>(r, c);
        frame.amplitude[r][c] = blockSample(amplitudeBlock, r, kFrameWidth - 1 - c);  // mirrored like the raw image
      }
    // The receiver is readied for the next frame only after this frame's images have been copied.
    beginNextFrame();
    return frameOf(frame, framesGiven++);
  }
};

}  // namespace

PYBIND11_MODULE(rangeview, m) {
  m.doc() = "Recordings and the live link of a 320 x 24 range sensor as numpy arrays, computed by the viewer's own code.";
  // The undistortion maps are built once at import, before undistort or a link uses them.
  buildUndistortMaps();
  // RecordError is a subclass of ValueError in Python, so `except ValueError` also catches damage.
  py::register_exception<RecordError>(m, "RecordError", PyExc_ValueError);

  py::class_<Frame>(m, "Frame", "One frame: distance (undistorted), amplitude and raw, each uint16 (24, 320).")
      .def_readonly("distance", &Frame::distance, "The undistorted distances, as the record file and the viewer have them.")
      .def_readonly("amplitude", &Frame::amplitude, "The amplitudes, mirrored like the raw image.")
      .def_readonly("raw", &Frame::raw, "The raw distances, mirrored left to right like the image on screen.")
      .def_readonly("index", &Frame::index, "The frame's place, from 0.")
      .def("__repr__", [](const Frame &f) { return "<rangeview.Frame " + std::to_string(f.index) + ">"; });

  py::class_<Recording>(m, "Recording", "A record file, its frames found by an index: rec[i] costs the same at any i.")
      .def("__len__", [](const Recording &r) { return r.frames; })
      .def("__getitem__", &Recording::at, py::arg("i"), "Frame i (negative counts from the end).")
      .def("__iter__", [](py::object self) {
        // A generator: frames in order, one at a time.
        return py::module_::import("builtins").attr("iter")(py::module_::import("builtins").attr("map")(
            self.attr("__getitem__"), py::module_::import("builtins").attr("range")(self.attr("__len__")())));
      })
      .def("read", &Recording::read, py::arg("section"), py::arg("start") = 0, py::arg("stop") = py::none(),
           "Frames start to stop-1 of one section (\"distance\", \"amplitude\" or \"raw\") as one (N, 24, 320)\n"
           "uint16 array, in one pass that parses only that section's values.")
      .def_property_readonly("fault", [](const Recording &r) -> py::object {
        // None for a sound file, otherwise a (line, text) tuple built afresh on each access.
        if (!r.fault) return py::none();
        return py::make_tuple(r.fault->first, r.fault->second);
      }, "None for a sound file, else (line, what was expected there) of the first damage found.")
      .def_property_readonly("path", [](const Recording &r) { return r.path; })
      .def("close", &Recording::close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Recording &r, py::args) { r.close(); return false; });

  // strict is passed through to openRecording, and a path that cannot be opened raises OSError
  // with its errno.
  m.def("open", &openRecording, py::arg("path"), py::arg("strict") = false,
        "Opens a record file (str or os.PathLike). A damaged file opens with its whole frames and .fault says\n"
        "where; with strict=True it raises RecordError instead. A missing or unreadable file raises OSError.");
  m.def("undistort", &undistort, py::arg("raw"), "The viewer's zero-aware undistortion of a raw (24, 320) uint16 image.");
  m.def("colorize", &colorize, py::arg("distance"), "The windows' colours of a (24, 320) uint16 image: BGR uint8 (24, 320, 3).");
  m.def("points", &points, py::arg("distance"),
        "The point cloud of undistorted distances: (M, 3) float32 in the sensor's unit, as the PLY export writes it.");

  py::class_<Link>(m, "Link", "The live link to the sensor: an iterator of frames; stops the sensor on the way out.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Link::next)
      .def("close", &Link::stop, "Tells the sensor to stop and disconnect, and closes the link.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Link &l, py::args) { l.stop(); return false; });
  // The Link is returned as a unique_ptr, so the Python object owns it, and its destructor stops
  // the sensor if close() was never called.
  m.def("connect", [](const std::string &address, int port, std::optional<py::object> record) {
        return std::make_unique<Link>(address, port, record);
      }, py::arg("address"), py::arg("port") = kDevicePort, py::arg("record") = py::none(),
      "Connects to the sensor, sends the viewer's commands and returns a Link. With record=path, every frame\n"
      "is also written in the viewer's record format.");
}
