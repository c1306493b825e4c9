// What the module's parts share: paths in, errors out, images both ways.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "record/record_reader.h"

namespace py = pybind11;

using Image = py::array_t<uint16_t, py::array::c_style>;

// A value error of a damaged record file: the line and what was expected.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A path as the system takes it: str, bytes or os.PathLike of either,
// encoded as os.fsencode does (so any name the system lists can be opened).
// ValueError for an embedded NUL, as Python's own open() says it.
std::string fileSystemPath(const py::object &path);
// OSError of the right subclass (FileNotFoundError, IsADirectoryError ...)
// for `code`, naming `path`; `text` in place of the system's words when given.
[[noreturn]] void raiseOSError(int code, const py::object &path, const char *text = nullptr);
// The rows as a new (24, 320) uint16 array.
Image imageOf(const uint16_t (*rows)[kRecordWidth]);

// cls.__new__(cls) gives a whole object in a blank state (a closed
// recording or link, an empty accumulator, an empty frame), never memory no
// constructor has seen: pickle makes objects this way before
// __setstate__, and so may a script.
template <class T, class Class>
void blankNew(Class &cls) {
  cls.def_static("__new__", [](const py::object &, const py::args &, const py::kwargs &) {
    return py::cast(std::make_unique<T>());
  });
}

// __setstate__ as a plain method: pybind11 takes a method of that name for
// a constructor, which it skips on an object __new__ made whole.
template <class Class, class F>
void defineSetState(Class &cls, F &&setState) {
  cls.attr("__setstate__") = py::cpp_function(std::forward<F>(setState), py::name("_set_state"), py::is_method(cls));
}

// Damage as Python sees it: None, or (line, what was expected there).
using Fault = std::optional<std::pair<long, std::string>>;
py::object faultTuple(const Fault &fault);
Fault faultFromTuple(const py::handle &value);
