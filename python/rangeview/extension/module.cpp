// The extension under the package `rangeview`: recordings and the live
// link of the range sensor as numpy arrays, through the same C++ the viewer
// and the tools run, so a value in Python is the value on screen.
#include "python/rangeview/extension/conversions.h"
#include "python/rangeview/extension/frame_object.h"
#include "python/rangeview/extension/gil.h"
#include "python/rangeview/extension/live_link.h"
#include "python/rangeview/extension/pipeline_functions.h"
#include "python/rangeview/extension/recording_object.h"
#include "python/rangeview/extension/stats_object.h"
#include "python/rangeview/extension/stop_signals.h"

PYBIND11_MODULE(_core, m) {
  m.doc() = "Recordings and the live link of a 320 x 24 range sensor as numpy arrays, computed by the viewer's own code.";
  // numpy's C API is made ready here, under the import's lock: made ready
  // on first use instead, two threads making their first arrays at once
  // would wait for each other for ever.
  py::module_::import("numpy");
  py::detail::npy_api::get();
  py::dtype::of<uint16_t>();
  noteMainThread();
  prepareStopSignals();
  m.attr("__version__") = RANGEVIEW_VERSION;
  py::register_exception<RecordError>(m, "RecordError", PyExc_ValueError);
  bindFrame(m);
  bindRecording(m);
  bindPipeline(m);
  bindLink(m);
  bindStats(m);
}
