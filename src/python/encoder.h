// The Python class velmoraine._core.Encoder: a fitted preprocessing encoder, immutable.
#pragma once

#include "preprocessing/encoder.h"
#include "python/convert.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

// The class's type description; the module adds it with instantiation from Python
// disallowed.
extern PyType_Spec encoder_spec;

// The encoder inside `object`, borrowed; null with a TypeError set when it is no Encoder.
[[nodiscard]] const Encoder* borrow_encoder(PyObject* object);

// A new instance of the Encoder class `type` that owns `encoder`.
[[nodiscard]] PyObject* wrap_encoder(PyTypeObject* type, Encoder&& encoder);

}  // namespace velmoraine::python
