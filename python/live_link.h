/*
 * Declares bindLink, which takes the pybind11 module it adds to.
 */
#pragma once

#include "python/conversions.h"

void bindLink(py::module_ &m);
