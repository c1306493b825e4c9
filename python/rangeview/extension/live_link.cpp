// The live link to the sensor as a Python iterator of frames. Each Link is
// an object of its own: a receiver thread that takes the frames off the
// socket as they come and times them, decodes them, writes them to the
// record file, and hands them to the script through a bounded queue. So a
// slow script never makes the link look slow, a recording never depends on
// the script's pace, and several sensors may be read at once, from one
// thread or from many. Nothing is printed: every failure is an exception.
#include "python/rangeview/extension/live_link.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "capture/store_output.h"
#include "device/frame_queue.h"
#include "device/link_receiver.h"
#include "platform/process_id.h"
#include "device/protocol.h"
#include "device/sensor_stream.h"
#include "platform/socket_layer.h"
#include "python/rangeview/extension/frame_object.h"
#include "python/rangeview/extension/gil.h"
#include "python/rangeview/extension/stop_signals.h"
#include "record/frame_decode.h"
#include "record/record_naming.h"
#include "record/record_writer.h"

namespace {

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

// Between the steps of a connect's wait: Ctrl-C and the stop signals are
// acted on at once.
bool noSignalPending(void *) {
  py::gil_scoped_acquire acquired;
  return PyErr_CheckSignals() == 0;
}

WhenFull whenFullOf(const std::string &name) {
  if (name == "drop-oldest") return WhenFull::kDropOldest;
  if (name == "latest") return WhenFull::kLatest;
  if (name == "block") return WhenFull::kBlock;
  throw py::value_error("when_full must be \"drop-oldest\", \"latest\" or \"block\", not \"" + name + "\"");
}

const long kDefaultQueue = 64;  // about a second at 60 frames/s, 3 MB
// What a store written through record= names as its writer.
const char kPythonProgram[] = "rangeview (Python)";

// A frame on its way to the script.
struct Delivery {
  std::unique_ptr<RecordFrame> frame;
  long long atUs = 0;
  long long lost = 0;     // by the link, just before it
  long long dropped = 0;  // by the queue, just before it
};

struct Link;
// The links open in this process, for the stop signals and Ctrl-C at exit.
// Changed and read with the GIL held.
std::set<Link *> openLinks;

struct Link {
  std::string peer;  // "address:port", for messages
  unsigned long owner = currentProcessId();
  bool started = false;  // the socket library's
  bool holdingSignals = false;
  SOCKET connecting = INVALID_SOCKET;  // until the receiver owns it
  RecordWriter writer;                 // the receiver's while it runs
  py::object recordPath;
  FrameQueue<Delivery> queue;
  std::unique_ptr<LinkReceiver> receiver;
  long framesGiven = 0;
  long long droppedGiven = 0;

  std::mutex closing;  // one close at a time; the second waits for the first
  bool closed = false;
  bool failureRaised = false;
  // The receiver's own failure to write, set on its thread before it ends.
  WriteFailure writeFailure;
  long framesKept = 0;
  // record="NAME.zarr": the store the receiver writes, with each frame's arrival.
  std::unique_ptr<StoreOutput> store;
  std::string storeFailure;
  long long lostSoFar = 0;  // the receiver's
  long long figuresNotedUs = 0;

  // A blank link, closed: what Link.__new__ gives.
  Link() : queue(1, WhenFull::kDropOldest) {
    queue.close();
    closed = true;
  }

  Link(const std::string &address, int port, const std::optional<py::object> &record, size_t capacity,
       WhenFull whenFull)
      : queue(capacity, whenFull) {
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
      if (record && isStoreName(recordName)) openStore(recordName, address, port);
      else if (record && !openRecordWriter(writer, recordName)) raiseOSError(errno, recordPath);
      startStream();
    } catch (...) {
      close();
      throw;
    }
    openLinks.insert(this);
  }
  // A destructor never lets go of the GIL: a daemon thread taking it back
  // while the interpreter ends is ended by Python with an unwinding that no
  // destructor may see (std::terminate). The close here holds the GIL for
  // its few hundred milliseconds at most.
  ~Link() { closeLink(false); }

  void openStore(const std::string &name, const std::string &address, int port) {
    StoreOutput::Origin origin;
    origin.program = kPythonProgram;
    origin.version = RANGEVIEW_VERSION;
    StoreOutput::Group group;
    group.address = address;
    group.port = port;
    auto made = std::make_unique<StoreOutput>();
    std::string reason;
    if (!made->create(name, origin, {group}, reason)) {
      if (!StoreOutput::available()) throw py::value_error(reason);
      raiseOSError(errno != 0 ? errno : EIO, recordPath, reason.c_str());
    }
    store = std::move(made);
  }

  // On the receiver's thread: the frame and its arrival into the store; the
  // link's counts in its attributes about once a second.
  bool storeFrame(const RecordFrame &frame, long long atUs, long long lost) {
    lostSoFar += lost;
    FrameSink &sink = store->sink(0);
    std::string reason;
    if (!sink.put(frame, atUs, reason)) {
      storeFailure = reason + "; recording stopped, the store keeps its " + std::to_string(store->framesOnDisk(0)) +
                     " frames";
      return false;
    }
    if (atUs - figuresNotedUs >= 1000000) {
      figuresNotedUs = atUs;
      store->noteCounts(0, sink.framesKept(), lostSoFar);
    }
    return true;
  }

  // The store closed with the link's last figures; its failure kept for raiseEnd.
  void closeStore() {
    if (!store) return;
    if (receiver) store->sink(0).noteFigures(receiver->figures());
    std::string reason;
    if (!store->close(reason) && storeFailure.empty())
      storeFailure = reason + "; the store keeps its " + std::to_string(store->framesOnDisk(0)) + " frames";
  }

  bool storeFailed() const { return !storeFailure.empty(); }

  void connectTo(const std::string &address, int port) {
    holdStopSignals();
    holdingSignals = true;
    SensorConnection connection;
    {
      GilFree released;
      connection = connectSensor(address, port, noSignalPending, nullptr);
    }
    if (connection.socket != INVALID_SOCKET) {
      connecting = connection.socket;
      return;
    }
    if (PyErr_Occurred()) throw py::error_already_set();  // Ctrl-C or a stop signal while connecting
    raiseLinkError(connection.code, "Connect device failed! (" + peer + ": " + socketErrorText(connection.code) + ")");
  }

  // The viewer's exchange: ROI, its 4-byte reply, start, the reply waited
  // for in short steps, so Ctrl-C is seen at once. A sensor that does not
  // answer is told to stop and the link raises. Then the receiver takes the
  // socket over.
  void startStream() {
    const SOCKET s = connecting;
    StreamStart start;
    {
      GilFree released;
      start = startSensorStream(s, noSignalPending, nullptr);
    }
    if (start.failure == StreamStart::kInterrupted) throw py::error_already_set();
    if (start.failure == StreamStart::kRoiNotSent || start.failure == StreamStart::kStartNotSent)
      raiseLinkError(start.code, "send failed: " + std::to_string(start.code));
    if (!start.replied)
      raiseLinkError(start.replyCode, "recv failed: " + std::to_string(start.replyCode) +
                                          (start.replyCode == 0 ? "" : " (no reply to the ROI command)"));
    connecting = INVALID_SOCKET;
    receiver = std::make_unique<LinkReceiver>(
        s, [this](const FrameBuffers &bytes, long long atUs, long long lost) {
          return onFrame(bytes, atUs, lost);
        },
        [this] { queue.finish(); });
  }

  // On the receiver's thread: decoded, written, queued.
  bool onFrame(const FrameBuffers &bytes, long long atUs, long long lost) {
    Delivery delivery;
    delivery.frame = std::make_unique<RecordFrame>();
    delivery.atUs = atUs;
    delivery.lost = lost;
    decodeRecordFrame(bytes.distance, bytes.amplitude, *delivery.frame);
    if (store && !storeFrame(*delivery.frame, atUs, lost)) return false;
    if (writer.file) {
      if (!appendRecordFrame(writer, *delivery.frame, writeFailure)) {
        framesKept = writer.frames;
        return false;
      }
    }
    queue.put(std::move(delivery));
    return true;
  }

  bool inOwnerProcess() const { return currentProcessId() == owner; }

  void refuseInChild() const {
    if (!inOwnerProcess())
      throw std::runtime_error("this link belongs to process " + std::to_string(owner) +
                               ", which opened it; a forked child cannot use it");
  }

  // Tells the sensor to stop and to disconnect, waits for its close, and
  // closes; the record file is closed (removed when it holds no frame).
  // Safe from any thread, a signal handler included, and more than once.
  void close() { closeLink(true); }

  void closeLink(bool letGoOfGil) {
    openLinks.erase(this);
    if (holdingSignals) releaseStopSignals(), holdingSignals = false;
    if (!inOwnerProcess()) {
      // The parent's link and file: the child lets go of its copies and sends nothing.
      receiver.reset();
      if (writer.file) ::close(fileno(writer.file)), writer.file = nullptr;
      // The parent's store, whose writing thread is not in this process: left
      // alone (closing it here would wait for that thread for ever).
      if (store) (void)store.release();
      closed = true;
      return;
    }
    queue.close();  // a next() waiting in any thread ends now
    // Taken with the GIL held, and given back before the GIL is taken back:
    // so a thread waiting for it while holding the GIL (a destructor) is
    // never waited for in turn.
    std::unique_lock<std::mutex> lock(closing);
    if (closed) return;
    std::optional<GilFree> released;
    if (letGoOfGil) released.emplace();
    if (receiver) receiver->end(), receiver->join();
    if (connecting != INVALID_SOCKET) {
      stopSensorStream(connecting);
      connecting = INVALID_SOCKET;
    }
    if (writer.file) closeRecordWriter(writer);
    closeStore();
    if (started) WSACleanup(), started = false;
    closed = true;
    lock.unlock();
  }

  // What ended the link, raised once: the link's failure or the record
  // file's; later calls end the iteration.
  [[noreturn]] void raiseEnd() {
    const bool first = !failureRaised;
    failureRaised = true;
    close();
    if (first && writeFailure.error != 0) {
      raiseOSError(writeFailure.error, recordPath, describeWriteFailure(writeFailure, framesKept).c_str());
    }
    if (first && storeFailed()) raiseOSError(store->failureError() ? store->failureError() : EIO, recordPath,
                                             storeFailure.c_str());
    if (first && receiver && receiver->linkFailed()) {
      const int code = receiver->failureCode();
      raiseLinkError(code, "recv failed: " + std::to_string(code));
    }
    throw py::stop_iteration();
  }

  LiveFrame next() {
    refuseInChild();
    Delivery delivery;
    while (true) {
      FrameQueue<Delivery>::Outcome outcome;
      {
        GilFree released;
        outcome = queue.take(delivery, 50);
      }
      if (outcome == FrameQueue<Delivery>::kTaken) break;
      if (outcome == FrameQueue<Delivery>::kClosed) throw py::stop_iteration();
      if (outcome == FrameQueue<Delivery>::kFinished) raiseEnd();
      // No lock is held here: a handler may close this link or any other.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    LiveFrame out{frameOf(*delivery.frame, framesGiven++)};
    out.time = delivery.atUs / 1e6;
    out.lost = delivery.lost;
    out.dropped = delivery.dropped;
    droppedGiven += delivery.dropped;
    return out;
  }

  py::dict stats() {
    refuseInChild();
    LinkFigures figures;
    if (receiver) figures = receiver->figures();
    py::dict out;
    out["frames"] = figures.frames;
    out["rate"] = figures.rate;
    out["median_gap_ms"] = figures.medianGapMs;
    out["longest_gap_ms"] = figures.longestGapMs;
    out["lost"] = figures.lost;
    out["dropped"] = queue.dropped();
    out["queue"] = (long)queue.capacity();
    return out;
  }

  bool isClosed() const { return closed || (receiver && receiver->ended()); }
};

}  // namespace

void closeEveryLink() {
  const std::set<Link *> open = openLinks;
  for (Link *link : open) link->close();
}

void bindLink(py::module_ &m) {
  py::class_<Link> link(m, "Link",
                        "One live link to a sensor: an iterator of frames; stops the sensor on the way out. Links\n"
                        "are independent: several may be open at once, to several sensors, in any threads.");
  blankNew<Link>(link);
  link
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Link::next)
      .def_property_readonly("stats", &Link::stats,
                             "The link's figures so far: frames (received), rate (frames/s), median_gap_ms,\n"
                             "longest_gap_ms, lost (frames the link probably lost: the sum of the frames' .lost),\n"
                             "dropped (frames the queue let go, the script being slower than the sensor), queue.")
      .def("close", &Link::close,
           "Tells the sensor to stop and disconnect, and closes the link; a next() waiting in any thread ends\n"
           "with StopIteration at once. Safe from any thread and from a signal handler.")
      .def("__repr__", [](Link &l) {
        const long frames = l.receiver && l.inOwnerProcess() ? l.receiver->figures().frames : 0;
        return "<rangeview.Link " + l.peer + (l.isClosed() ? " closed" : "") + " frames=" + std::to_string(frames) +
               ">";
      })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Link &l, py::args) { l.close(); });
  m.def("connect", [](const std::string &address, int port, std::optional<py::object> record,
                      std::optional<long> queue, const std::string &whenFull) {
        const WhenFull rule = whenFullOf(whenFull);
        if (queue && *queue < 1) throw py::value_error("queue must be at least 1");
        if (queue && rule == WhenFull::kLatest && *queue != 1)
          throw py::value_error("when_full=\"latest\" keeps one frame: queue must be 1 or left out");
        return std::make_unique<Link>(address, port, record, (size_t)queue.value_or(kDefaultQueue), rule);
      }, py::arg("address"), py::arg("port") = kDevicePort, py::arg("record") = py::none(),
      py::arg("queue") = py::none(), py::arg("when_full") = "drop-oldest",
      "Connects to the sensor, sends the viewer's commands and returns a Link, whose own thread takes the frames\n"
      "as they come and times their arrival. Up to `queue` frames (64) wait for the script; when it falls\n"
      "behind, when_full says what gives: \"drop-oldest\" (the oldest waiting frame goes, counted in\n"
      "frame.dropped), \"latest\" (only the newest frame waits) or \"block\" (the link waits, and frames wait\n"
      "on the network meanwhile: their times are then when they were taken). With record=path, every frame\n"
      "received is written in the viewer's record format (a new file; never replaced), whatever the script\n"
      "takes. Failures are OSError: ConnectionRefusedError, TimeoutError (silence, a trickle, no reply),\n"
      "ConnectionResetError, ConnectionAbortedError (the sensor closed the link); a failed record write\n"
      "raises the write's error. Either comes after the frames that arrived before it.");
}
