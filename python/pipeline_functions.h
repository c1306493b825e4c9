/*
 * Declares bindPipeline, which takes the pybind11 module it adds to.
 */
#pragma once

#include "python/conversions.h"

void bindPipeline(py::module_ &m);
