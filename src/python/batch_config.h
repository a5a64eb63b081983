// Reading training configurations from Python: the max-features kind numbers shared by the
// single fits, and the list of configuration mappings of batch fits.
#pragma once

#include <cstdint>
#include <vector>

#include "forest/config.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

// Kind 1: square root; kind 2: fraction `value`. Any other kind sets ValueError
// "unknown max_features kind" and returns false.
[[nodiscard]] bool max_features_from_kind(std::uint8_t kind, float value, MaxFeatures& out);

// The configurations of a batch fit, in the order of the Python sequence.
struct BatchConfigs {
    std::vector<Config> configs;
};

// Reads a sequence of configuration mappings in order; on failure a Python exception is set
// and false returned (no configuration is kept).
[[nodiscard]] bool convert(PyObject* configs, BatchConfigs& out);

}  // namespace velmoraine::python
