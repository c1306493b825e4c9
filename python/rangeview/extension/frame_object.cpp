#include "python/rangeview/extension/frame_object.h"

#include <cstdio>

Frame frameOf(const RecordFrame &frame, long index) {
  Frame f;
  f.distance = imageOf(frame.distance);
  f.amplitude = imageOf(frame.amplitude);
  f.raw = imageOf(frame.raw);
  f.index = index;
  return f;
}

namespace {

py::object timeOf(const Frame &f) {
  if (std::isnan(f.time)) return py::none();
  return py::float_(f.time);
}

Frame copyOf(const Frame &f) {
  Frame copy = f;
  copy.distance = Image(py::array(f.distance).attr("copy")());
  copy.amplitude = Image(py::array(f.amplitude).attr("copy")());
  copy.raw = Image(py::array(f.raw).attr("copy")());
  return copy;
}

}  // namespace

void bindFrame(py::module_ &m) {
  py::class_<Frame>(m, "Frame", "One frame: distance (undistorted), amplitude and raw, each uint16 (24, 320).")
      .def_readonly("distance", &Frame::distance, "The undistorted distances, as the record file and the viewer have them.")
      .def_readonly("amplitude", &Frame::amplitude, "The amplitudes, mirrored like the raw image.")
      .def_readonly("raw", &Frame::raw, "The raw distances, mirrored left to right like the image on screen.")
      .def_readonly("index", &Frame::index, "The frame's place, from 0.")
      .def_property_readonly("time", &timeOf,
                             "A live frame's arrival, in seconds on the monotonic clock (time.monotonic()), to the\n"
                             "microsecond; None for a recorded frame.")
      .def_readonly("lost", &Frame::lost, "Frames the link probably lost just before this one (live frames; 0 else).")
      .def("__repr__", [](const Frame &f) {
        std::string text = "<rangeview.Frame index=" + std::to_string(f.index);
        if (!std::isnan(f.time)) {
          char time[48];
          snprintf(time, sizeof(time), " time=%.6f lost=%lld", f.time, f.lost);
          text += time;
        }
        return text + ">";
      })
      .def("__copy__", [](const Frame &f) { return f; })
      .def("__deepcopy__", [](const Frame &f, py::dict) { return copyOf(f); }, py::arg("memo"))
      .def(py::pickle(
          [](const Frame &f) { return py::make_tuple(f.distance, f.amplitude, f.raw, f.index, f.time, f.lost); },
          [](const py::tuple &state) {
            if (state.size() != 6) throw std::runtime_error("not the state of a rangeview.Frame");
            Frame f;
            f.distance = state[0].cast<Image>();
            f.amplitude = state[1].cast<Image>();
            f.raw = state[2].cast<Image>();
            f.index = state[3].cast<long>();
            f.time = state[4].cast<double>();
            f.lost = state[5].cast<long long>();
            return f;
          }));
}
