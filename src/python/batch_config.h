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

// A max-features kind number and its value, as read.
struct MaxFeaturesKind {
    std::uint8_t kind = 0;
    float value = 0.0f;
};

// The configurations of a batch fit, in the order of the Python sequence, with each one's
// max-features kind as read; their max_features are set by build_max_features.
struct BatchConfigs {
    std::vector<Config> configs;
    std::vector<MaxFeaturesKind> kinds;
};

// Reads a sequence of configuration mappings in order; on failure a Python exception is set
// and false returned (no configuration is kept). Kinds are checked later, once every argument
// of the call is converted, so that a bad kind never hides a conversion error.
[[nodiscard]] bool convert(PyObject* configs, BatchConfigs& out);

// Sets each configuration's max_features from its kind, in order; the first unknown kind
// sets ValueError "unknown max_features kind" and returns false.
[[nodiscard]] bool build_max_features(BatchConfigs& batch);

}  // namespace velmoraine::python
