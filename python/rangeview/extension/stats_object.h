// The report's accumulator in Python: rangeview.stats(rec, start, stop)
// sums frames start to stop-1 per pixel; accumulators add exactly (a + b
// is the accumulator of a's frames and b's), pickle, and give the figures
// rangeview-report writes.
#pragma once

#include "python/rangeview/extension/conversions.h"

void bindStats(py::module_ &m);
