// One frame as Python sees it: three (24, 320) uint16 arrays, its place,
// and for live frames the time it arrived and the frames lost before it.
#pragma once

#include <cmath>

#include "python/rangeview/extension/conversions.h"

struct Frame {
  Image distance, amplitude, raw;
  long index = 0;
  double time = NAN;  // seconds on the monotonic clock; NaN for a recorded frame
  long long lost = 0;
};

Frame frameOf(const RecordFrame &frame, long index);
void bindFrame(py::module_ &m);
