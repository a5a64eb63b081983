// The Python class `Forest`: a fitted regression forest.
#pragma once

#include "forest/forest.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

struct PyForest {
    PyObject_HEAD
    Forest forest;
};

// The class's type spec; the module adds it with instantiation disallowed.
extern PyType_Spec forest_spec;

}  // namespace velmoraine::python
