// One frame as Python sees it: three (24, 320) uint16 arrays, its place,
// and for live frames the time it arrived and the frames lost or dropped
// before it.
#pragma once

#include <cmath>

#include "python/rangeview/extension/conversions.h"

struct Frame {
  Image distance, amplitude, raw;
  long index = 0;
  double time = NAN;  // seconds on the monotonic clock; NaN for a recorded frame
  long long lost = 0;
  long long dropped = 0;  // by the link's queue, just before it
};

// A frame from the live link: its time is always known.
struct LiveFrame : Frame {};

Frame frameOf(const RecordFrame &frame, long index);
void bindFrame(py::module_ &m);
