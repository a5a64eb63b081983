// The Python class `Forest`: a fitted regression forest.
#pragma once

#include "forest/forest.h"
#include "python/wrapper.h"

namespace velmoraine::python {

using PyForest = PyWrapper<Forest>;

// The class's PyType_Spec; the module adds it with instantiation disallowed.
extern PyType_Spec forest_spec;

}  // namespace velmoraine::python
