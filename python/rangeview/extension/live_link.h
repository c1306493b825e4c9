/*
 * Declares bindLink, which the module's initializer calls to add bindings.
 */
#pragma once

#include "python/rangeview/extension/conversions.h"

void bindLink(py::module_ &m);
