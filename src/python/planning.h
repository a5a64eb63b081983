// Module functions that plan a fit: defaults, replacement, the fit plan, index samples.
#pragma once

#include "python/numpy_api.h"

namespace velmoraine::python {

// Null-terminated method table of the planning functions.
extern PyMethodDef planning_functions[];

}  // namespace velmoraine::python
