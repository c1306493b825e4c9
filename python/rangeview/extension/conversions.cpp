/*
 * Helpers the binding files share: Python paths to system bytes, error codes to OSError
 * subclasses, record rows to numpy arrays, and faults to and from Python tuples.
 */
#include "python/rangeview/extension/conversions.h"

#include <cstring>

std::string fileSystemPath(const py::object &path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  // A std::string can hold a NUL byte, which the system's calls would treat as the end of the
  // path; hence the check.
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

void raiseOSError(int code, const py::object &path, const char *text) {
  const py::object error =
      py::module_::import("builtins").attr("OSError")(code, text ? text : std::strerror(code), path);
  // OSError picks its subclass from the code.
  PyErr_SetObject((PyObject *)Py_TYPE(error.ptr()), error.ptr());
  // The Python error set above travels out through the C++ frames and is raised again in Python.
  throw py::error_already_set();
}

Image imageOf(const uint16_t (*rows)[kRecordWidth]) {
  Image image({kRecordHeight, kRecordWidth});
  // The rows are contiguous, kRecordHeight rows of kRecordWidth, so a single memcpy fills the
  // C-ordered array.
  std::memcpy(image.mutable_data(), &rows[0][0], sizeof(uint16_t) * kRecordWidth * kRecordHeight);
  return image;
}

py::object faultTuple(const Fault &fault) {
  if (!fault) return py::none();
  return py::make_tuple(fault->first, fault->second);
}

Fault faultFromTuple(const py::handle &value) {
  if (value.is_none()) return std::nullopt;
  const py::tuple fault = value.cast<py::tuple>();
  if (fault.size() != 2) throw py::value_error("a fault is (line, words)");
  // Each element goes through a pybind11 cast, which raises on a wrong type.
  return std::make_pair(fault[0].cast<long>(), fault[1].cast<std::string>());
}
