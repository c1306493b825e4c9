// The live link to the sensor as a Python iterator of frames. Each Link is
// an object of its own (socket, frame assembly, arrival figures, record
// file), so a script may read several sensors at once, from one thread or
// from many. Nothing is printed: every failure is an exception.
#include "python/rangeview/extension/live_link.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/last_chance.h"
#include "device/protocol.h"
#include "device/sensor_link.h"
#include "device/socket_layer.h"
#include "pipeline/frame_images.h"
#include "pipeline/remap.h"
#include "python/rangeview/extension/frame_object.h"
#include "record/record_writer.h"

namespace {

long long nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

long long nowMs() { return nowUs() / 1000; }

// The exception for a socket error code, with the viewer's words:
// TimeoutError for silence or a trickle, ConnectionAbortedError for a link
// the sensor closed (code 0), ConnectionResetError, ConnectionRefusedError.
[[noreturn]] void raiseLinkError(int code, const std::string &text) {
  int kind = code;
  if (code == 0) kind = ECONNABORTED;
#ifdef _WIN32
  else if (code == WSAETIMEDOUT) kind = ETIMEDOUT;
  else if (code == WSAECONNRESET) kind = ECONNRESET;
  else if (code == WSAECONNREFUSED) kind = ECONNREFUSED;
#else
  else if (code == EAGAIN || code == EWOULDBLOCK) kind = ETIMEDOUT;
#endif
  const py::object error = py::module_::import("builtins").attr("OSError")(kind, text);
  PyErr_SetObject((PyObject *)Py_TYPE(error.ptr()), error.ptr());
  throw py::error_already_set();
}

// All the bytes, or false with the last error set; never prints.
bool sendQuietly(SOCKET s, const char *data, int length) {
  for (int sent = 0; sent < length;) {
    const int result = sendSome(s, data + sent, length - sent);
    if (result < 0) return false;
    sent += result;
  }
  return true;
}

// While links are open, SIGTERM and SIGHUP whose action is the default end
// the process through SystemExit(128 + the signal), raised where Python
// next looks at its signals (every wait of a link does, at least every
// 100 ms), so `with` blocks and finalizers tell the sensors to stop. A
// handler the script set itself is left alone, and the defaults come back
// when the last link closes. Only the main thread may set handlers; the
// counts are guarded by the GIL.
struct StopSignalHold {
  int links = 0;
  std::vector<py::object> installed;  // the signals set here
};
StopSignalHold stopSignalHold;

const py::object &signalRaiser() {
  // Kept for the whole run: the handler may be asked for at any exit.
  static const py::object *raiser = new py::object(py::cpp_function([](int signalNumber, py::object) {
    const py::int_ status(128 + signalNumber);
    PyErr_SetObject(PyExc_SystemExit, status.ptr());
    throw py::error_already_set();
  }));
  return *raiser;
}

void holdStopSignals() {
  if (stopSignalHold.links++ > 0) return;
  const py::module_ signal = py::module_::import("signal"), threading = py::module_::import("threading");
  if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
  for (const char *name : {"SIGTERM", "SIGHUP"}) {
    if (!py::hasattr(signal, name)) continue;
    const py::object number = signal.attr(name);
    if (!signal.attr("getsignal")(number).is(signal.attr("SIG_DFL"))) continue;
    signal.attr("signal")(number, signalRaiser());
    stopSignalHold.installed.push_back(number);
  }
}

void releaseStopSignals() {
  if (--stopSignalHold.links > 0) return;
  try {
    const py::module_ signal = py::module_::import("signal");
    for (const py::object &number : stopSignalHold.installed)
      if (signal.attr("getsignal")(number).is(signalRaiser())) signal.attr("signal")(number, signal.attr("SIG_DFL"));
  } catch (const py::error_already_set &) {
    // The interpreter is shutting down: the process ends anyway.
  }
  stopSignalHold.installed.clear();
}

// Between the steps of a connect's wait: Ctrl-C and the stop signals are
// acted on at once.
bool noSignalPending(void *) {
  py::gil_scoped_acquire acquired;
  return PyErr_CheckSignals() == 0;
}

// The medians of the last gaps seen, for the frames lost before each frame.
const size_t kRecentGaps = 101;

struct Link {
  std::mutex busy;  // one read of the link at a time
  SensorLink sensor;     // the socket, the frame assembly, the arrivals
  SOCKET &socket = sensor.socket;
  bool started = false;  // the socket library's
  bool holdingSignals = false;
  int lastChancePlace = -1;
  std::string peer;      // "address:port", for messages
  RecordWriter writer;
  py::object recordPath;
  std::vector<float> recentGaps;  // measured gaps, the last kRecentGaps
  double runMs = 0;               // since the last arrival seen
  long gapsInRun = 0;
  long framesGiven = 0;

  Link(const std::string &address, int port, const std::optional<py::object> &record) {
    sensor.receiver.printFailures = false;
    if (inet_addr(address.c_str()) == INADDR_NONE && address != "255.255.255.255")
      throw py::value_error("address must be a dotted IPv4 address, not \"" + address + "\"");
    if (port < 1 || port > 65535) throw py::value_error("port must be from 1 to 65535");
    // The record file's name is checked before anything is opened.
    std::string recordName;
    if (record) {
      recordPath = py::module_::import("os").attr("fspath")(*record);
      recordName = fileSystemPath(*record);
    }
    peer = address + ":" + std::to_string(port);
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    try {
      connectTo(address, port);
      if (record && !openRecordWriter(writer, recordName)) raiseOSError(errno, recordPath);
      startStream();
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Link() { stop(); }

  void connectTo(const std::string &address, int port) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    to.sin_addr.s_addr = inet_addr(address.c_str());
    int error = 0;
    holdStopSignals();
    holdingSignals = true;
    {
      py::gil_scoped_release released;
      socket = openSocket();
      if (socket == INVALID_SOCKET || connectSocket(socket, &to, noSignalPending, nullptr) == SOCKET_ERROR)
        error = WSAGetLastError();
    }
    if (error == 0) {
      // An abort or a crash still tells the sensor to stop.
      lastChancePlace = armLastChanceLink(socket);
      return;
    }
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
    if (PyErr_Occurred()) throw py::error_already_set();  // Ctrl-C or a stop signal while connecting
    raiseLinkError(error, "Connect device failed! (" + peer + ": " + socketErrorText(error) + ")");
  }

  // The viewer's commands: ROI, its 4-byte reply, start. The reply is waited
  // for in short steps, so Ctrl-C is seen at once.
  void startStream() {
    if (!sendQuietly(socket, kRoiCommand, kCommandLength))
      raiseLinkError(WSAGetLastError(), "send failed: " + std::to_string(WSAGetLastError()));
    unsigned char reply[kRoiReplyBytes];
    int got = 0;
    const long long deadline = nowMs() + kReceiveTimeoutMs;
    while (got < kRoiReplyBytes) {
      int result = 0, error = 0;
      bool readable;
      {
        py::gil_scoped_release released;
        readable = waitReadable(socket, 100) > 0;
        if (readable) {
          result = receiveSome(socket, (char *)reply + got, kRoiReplyBytes - got);
          if (result <= 0) error = result == 0 ? 0 : WSAGetLastError();
        }
      }
      if (readable && result <= 0) raiseLinkError(error, "recv failed: " + std::to_string(error));
      got += result > 0 ? result : 0;
      if (got < kRoiReplyBytes && nowMs() >= deadline) {
        setReceiveTimedOut();
        const int code = WSAGetLastError();
        raiseLinkError(code, "recv failed: " + std::to_string(code) + " (no reply to the ROI command)");
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (!sendQuietly(socket, kStartCommand, kCommandLength))
      raiseLinkError(WSAGetLastError(), "send failed: " + std::to_string(WSAGetLastError()));
    startSensorLink(sensor, nowMs());
  }

  // Tells the sensor to stop and to disconnect, waits for its close, and
  // closes; the record file is closed (removed when it holds no frame).
  // Safe to call more than once.
  void stop() {
    if (writer.file) closeRecordWriter(writer);
    if (holdingSignals) releaseStopSignals(), holdingSignals = false;
    if (socket != INVALID_SOCKET) {
      const SOCKET s = socket;
      socket = INVALID_SOCKET;
      disarmLastChanceLink(lastChancePlace);
      lastChancePlace = -1;
      py::gil_scoped_release released;
      sendQuietly(s, kStopCommand, kCommandLength);
      sendQuietly(s, kDisconnectCommand, kCommandLength);
      closeAfterPeer(s, kDisconnectWaitMs);
    }
    if (started) WSACleanup(), started = false;
  }

  void close() {
    std::unique_lock<std::mutex> lock(busy, std::defer_lock);
    {
      py::gil_scoped_release released;
      lock.lock();
    }
    stop();
  }

  // Frames lost just before a frame seen as it arrived: the time since the
  // last such frame in periods (the median of the recent measured gaps),
  // less the frames that came in it. Frames that were waiting already are
  // counted with the one seen.
  long long lostBefore() {
    const ArrivalFigures &figures = sensor.figures;
    if (figures.gapsMs.empty()) return 0;
    const float gap = figures.gapsMs.back();
    const bool wasQueued = figures.queued.back();
    runMs += gap;
    gapsInRun++;
    if (wasQueued) return 0;
    if (gapsInRun == 1 && (figures.queued.size() < 2 || !figures.queued[figures.queued.size() - 2])) {
      recentGaps.push_back(gap);
      if (recentGaps.size() > kRecentGaps) recentGaps.erase(recentGaps.begin());
    }
    long long lost = 0;
    if (recentGaps.size() >= 3) {
      std::vector<float> sorted = recentGaps;
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      const double period = sorted[sorted.size() / 2];
      if (period > 0) lost = std::max(0LL, std::llround(runMs / period) - gapsInRun);
    }
    runMs = 0;
    gapsInRun = 0;
    return lost;
  }

  Frame next() {
    std::unique_lock<std::mutex> lock(busy, std::defer_lock);
    {
      py::gil_scoped_release released;
      lock.lock();
    }
    if (socket == INVALID_SOCKET) throw py::stop_iteration();
    while (true) {
      FrameProgress progress;
      {
        py::gil_scoped_release released;
        progress = takeLinkFrame(sensor, nowMs());
        if (progress == kFrameIncomplete) waitReadable(socket, 100);
      }
      if (progress == kLinkFailed) {
        const int code = sensor.receiver.failureCode;
        stop();
        raiseLinkError(code, "recv failed: " + std::to_string(code));
      }
      if (progress == kFrameComplete) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C
    }
    const long long atUs = nowUs();
    auto frame = std::make_unique<RecordFrame>();
    {
      py::gil_scoped_release released;
      decode(*frame);
    }
    finishLinkFrame(sensor, atUs);
    const long long lost = lostBefore();
    if (writer.file) {
      WriteFailure failure;
      bool written;
      {
        py::gil_scoped_release released;
        written = appendRecordFrame(writer, *frame, failure);
      }
      if (!written) {
        const long kept = writer.frames;
        stop();
        std::string text = std::string(std::strerror(failure.error)) + "; recording stopped, ";
        if (failure.recoveryError != 0)
          text += std::string(failure.removed ? "removing the file" : "cutting the file back") + " failed: " +
                  std::strerror(failure.recoveryError);
        else if (failure.removed)
          text += "the file held no whole frame and was removed";
        else
          text += "the file was cut back to its " + std::to_string(kept) + " whole frames";
        raiseOSError(failure.error, recordPath, text.c_str());
      }
    }
    Frame out = frameOf(*frame, framesGiven++);
    out.time = atUs / 1e6;
    out.lost = lost;
    return out;
  }

  // The three sections as the record file has them: raw and amplitude
  // mirrored like the screen, the distances undistorted.
  void decode(RecordFrame &frame) const {
    for (int r = 0; r < kRecordHeight; r++)
      for (int c = 0; c < kRecordWidth; c++) {
        frame.raw[r][c] = blockSample(sensor.buffers.distance, r, kFrameWidth - 1 - c);
        frame.amplitude[r][c] = blockSample(sensor.buffers.amplitude, r, kFrameWidth - 1 - c);
      }
    const cv::Mat raw(kRecordHeight, kRecordWidth, CV_16UC1, &frame.raw[0][0]);
    cv::Mat undistorted(kRecordHeight, kRecordWidth, CV_16UC1, &frame.distance[0][0]);
    remapNonZero(raw, frameImages.mapX, frameImages.mapY, undistorted);
  }

  py::dict stats() {
    const ArrivalFigures &figures = sensor.figures;
    const double median = medianMeasuredGapMs(figures);
    py::dict out;
    out["frames"] = figures.frames;
    out["rate"] = meanRate(figures);
    out["median_gap_ms"] = median;
    out["longest_gap_ms"] = longestGapMs(figures);
    out["lost"] = framesProbablyLost(figures, median);
    return out;
  }
};

}  // namespace

void bindLink(py::module_ &m) {
  py::class_<Link>(m, "Link",
                   "One live link to a sensor: an iterator of frames; stops the sensor on the way out. Links are\n"
                   "independent: several may be open at once, to several sensors.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Link::next)
      .def_property_readonly("stats", &Link::stats,
                             "The recorder's figures so far: frames, rate (frames/s), median_gap_ms, longest_gap_ms,\n"
                             "lost (frames the link probably lost).")
      .def("close", &Link::close, "Tells the sensor to stop and disconnect, and closes the link.")
      .def("__repr__", [](Link &l) {
        return "<rangeview.Link " + l.peer + (l.socket == INVALID_SOCKET ? " closed" : "") + " frames=" +
               std::to_string(l.sensor.figures.frames) + ">";
      })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Link &l, py::args) { l.close(); });
  m.def("connect", [](const std::string &address, int port, std::optional<py::object> record) {
        return std::make_unique<Link>(address, port, record);
      }, py::arg("address"), py::arg("port") = kDevicePort, py::arg("record") = py::none(),
      "Connects to the sensor, sends the viewer's commands and returns a Link. With record=path, every frame\n"
      "is also written in the viewer's record format (a new file; never replaced). Failures are OSError:\n"
      "ConnectionRefusedError, TimeoutError (silence, a trickle, no reply), ConnectionResetError,\n"
      "ConnectionAbortedError (the sensor closed the link); a failed record write raises the write's error.");
}
