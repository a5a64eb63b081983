// The borrowed training inputs of a classification fit: codes, class labels and the cutoff
// table (see forest/encoded_data.h for the codes and cutoffs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/matrix.h"
#include "forest/encoded_data.h"

namespace velmoraine {

struct ClassData {
    MatrixView<std::uint32_t> codes;
    std::span<const std::uint32_t> labels;  // one per row; each below n_classes once checked
    std::size_t n_classes = 0;
    std::span<const float> cutoff_values;
    std::span<const std::uint64_t> cutoff_offsets;
    std::optional<std::span<const double>> sample_weight;  // absent: uniform row draws
    std::span<const bool> exact_features;                  // as EncodedData's

    // The codes and cutoffs in the form the shared data checks take (no targets).
    [[nodiscard]] EncodedData encoded() const {
        return EncodedData{codes, {}, cutoff_values, cutoff_offsets, sample_weight, exact_features};
    }

    [[nodiscard]] std::uint64_t cutoff_count(std::size_t feature) const {
        return cutoff_offsets[feature + 1] - cutoff_offsets[feature];
    }
};

}  // namespace velmoraine
