/*
 * Exposes Frame and LiveFrame to Python. frameOf builds a Frame from a decoded RecordFrame, and
 * bindFrame defines the read-only attributes, repr, shallow and deep copies, and pickling. A NaN
 * time marks a recorded frame: it reads as None and is left out of the repr. LiveFrame replaces
 * the time property with a plain float and redefines both copies so they return a LiveFrame, not a
 * Frame.
 */
#include "python/rangeview/extension/frame_object.h"

#include <cstdio>

Frame frameOf(const RecordFrame &frame, long index) {
  // imageOf makes a new array each time, so the Frame's data is its own and does not depend on the
  // RecordFrame afterwards.
  return Frame{imageOf(frame.distance), imageOf(frame.amplitude), imageOf(frame.raw), index};
}

namespace {

py::object timeOf(const Frame &f) {
  if (std::isnan(f.time)) return py::none();
  return py::float_(f.time);
}

template <class F>
F copyOf(const F &f) {
  // Copying the struct shares the three arrays; each is then replaced by numpy's copy, so the deep
  // copy owns its data.
  F copy = f;
  copy.distance = Image(py::array(f.distance).attr("copy")());
  copy.amplitude = Image(py::array(f.amplitude).attr("copy")());
  copy.raw = Image(py::array(f.raw).attr("copy")());
  return copy;
}

}  // namespace

void bindFrame(py::module_ &m) {
  py::class_<Frame> frame(m, "Frame", "One frame: distance (undistorted), amplitude and raw, each uint16 (24, 320).");
  blankNew<Frame>(frame);
  frame
      .def_readonly("distance", &Frame::distance, "The undistorted distances, as the record file and the viewer have them.")
      .def_readonly("amplitude", &Frame::amplitude, "The amplitudes, mirrored like the raw image.")
      .def_readonly("raw", &Frame::raw, "The raw distances, mirrored left to right like the image on screen.")
      .def_readonly("index", &Frame::index, "The frame's place, from 0.")
      .def_property_readonly("time", &timeOf,
                             "A live frame's arrival, in seconds on the monotonic clock (time.monotonic()), to the\n"
                             "microsecond; None for a recorded frame.")
      .def_readonly("lost", &Frame::lost, "Frames the link probably lost just before this one (live frames; 0 else).")
      .def_readonly("dropped", &Frame::dropped,
                    "Frames the link's queue let go just before this one, the script being slower than the sensor\n"
                    "(live frames; 0 else). They were received, and recorded with record=.")
      .def("__repr__", [](const Frame &f) {
        std::string text = "<rangeview.Frame index=" + std::to_string(f.index);
        // A recorded frame, whose time is NaN, shows only its index.
        if (!std::isnan(f.time)) {
          char time[80];
          // snprintf never writes past the 80-byte buffer, even for a very large time.
          snprintf(time, sizeof(time), " time=%.6f lost=%lld dropped=%lld", f.time, f.lost, f.dropped);
          text += time;
        }
        return text + ">";
      })
      .def("__copy__", [](const Frame &f) { return f; })
      .def("__deepcopy__", [](const Frame &f, py::dict) { return copyOf(f); }, py::arg("memo"))
      .def("__getstate__", [](const Frame &f) {
        // Seven fields; time is kept as a float even when it is NaN, so a recorded frame comes
        // back as recorded.
        return py::make_tuple(f.distance, f.amplitude, f.raw, f.index, f.time, f.lost, f.dropped);
      });
  defineSetState(frame, [](Frame &f, const py::tuple &state) {
        // Frames pickled before `dropped` existed have six fields.
        if (state.size() != 6 && state.size() != 7) throw std::runtime_error("not the state of a rangeview.Frame");
        f.distance = state[0].cast<Image>();
        f.amplitude = state[1].cast<Image>();
        f.raw = state[2].cast<Image>();
        f.index = state[3].cast<long>();
        f.time = state[4].cast<double>();
        f.lost = state[5].cast<long long>();
        // A six-field state gets 0 for dropped.
        f.dropped = state.size() == 7 ? state[6].cast<long long>() : 0;
      });

  // Without its own __copy__ and __deepcopy__, copying a LiveFrame would fall back to Frame's
  // methods and return a plain Frame.
  py::class_<LiveFrame, Frame> live(m, "LiveFrame", "A frame from the live link (rangeview.connect): its time is always known.");
  blankNew<LiveFrame>(live);
  live.def_property_readonly("time", [](const LiveFrame &f) { return f.time; },
                             "Its arrival, as its last bytes came off the socket, in seconds on the monotonic clock\n"
                             "(time.monotonic()), to the microsecond.")
      .def("__copy__", [](const LiveFrame &f) { return f; })
      .def("__deepcopy__", [](const LiveFrame &f, py::dict) { return copyOf(f); }, py::arg("memo"));
}
