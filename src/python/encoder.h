// The Python class velmoraine._core.Encoder: a fitted preprocessing encoder, immutable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/saved_value.h"
#include "preprocessing/encoder.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

// The class's type description; the module adds it with instantiation from Python
// disallowed.
extern PyType_Spec encoder_spec;

// The encoder inside `object`, borrowed; null with a TypeError set when it is no Encoder.
[[nodiscard]] const Encoder* borrow_encoder(PyObject* object);

// An `encoder` argument: an Encoder instance, borrowed for the call.
struct EncoderArg {
    const Encoder* encoder = nullptr;
};

// Borrows the encoder of an Encoder instance; anything else raises TypeError.
[[nodiscard]] bool convert(PyObject* object, EncoderArg& out);

// A `markers` argument as converted: one (kind, text) pair per batch column.
using MarkerPairs = std::vector<std::pair<std::uint8_t, std::string>>;

// The markers as saved values, in order.
[[nodiscard]] std::vector<SavedValue> saved_values(MarkerPairs&& pairs);

// A new instance of the Encoder class `type` that owns `encoder`.
[[nodiscard]] PyObject* wrap_encoder(PyTypeObject* type, Encoder&& encoder);

}  // namespace velmoraine::python
