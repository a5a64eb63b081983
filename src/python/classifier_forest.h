// The Python class `ClassifierForest`: a fitted classification forest.
#pragma once

#include "classification/classifier_forest.h"
#include "python/wrapper.h"

namespace velmoraine::python {

using PyClassifierForest = PyWrapper<ClassifierForest>;

// The class's PyType_Spec; the module adds it with instantiation disallowed.
extern PyType_Spec classifier_forest_spec;

}  // namespace velmoraine::python
