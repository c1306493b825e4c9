/*
 * Declares bindPipeline, which the module initializer calls to register undistort, colorize and
 * points.
 */
#pragma once

#include "python/rangeview/extension/conversions.h"

void bindPipeline(py::module_ &m);
