// Module functions that save a fitted model to a model file and load one back.
#pragma once

#include "python/numpy_api.h"

namespace velmoraine::python {

// Null-terminated method table: _save_regression, _save_classification, _load_model.
extern PyMethodDef model_functions[];

}  // namespace velmoraine::python
