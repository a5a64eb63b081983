// The encoded training data (feature codes, cutoff table, feature groups) and the native
// prediction matrix: their validation and the grouping of features.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/matrix.h"

namespace velmoraine {

// Features that are sampled together, ascending.
struct FeatureGroup {
    std::vector<std::size_t> features;

    friend bool operator==(const FeatureGroup&, const FeatureGroup&) = default;
};

// The borrowed training inputs of one fit: codes, targets and the cutoff table.
struct EncodedData {
    MatrixView<std::uint32_t> codes;
    std::span<const float> targets;
    std::span<const float> cutoff_values;
    std::span<const std::uint64_t> cutoff_offsets;
    std::optional<std::span<const double>> sample_weight;  // absent: uniform row draws
};

// Checks row limits, the target count, the cutoff table and that every code is below its
// feature's cutoff count.
[[nodiscard]] Status validate_encoded_data(const MatrixView<std::uint32_t>& codes,
                                           std::size_t n_targets,
                                           std::span<const float> cutoff_values,
                                           std::span<const std::uint64_t> cutoff_offsets);

// Groups features by id, groups in order of first occurrence.
[[nodiscard]] Result<std::vector<FeatureGroup>> group_features(
    std::size_t n_features, std::span<const std::uint64_t> feature_group_ids);

// Checks the column count, then that every value is finite.
[[nodiscard]] Status validate_prediction_data(const MatrixView<float>& values,
                                              std::size_t n_features);

}  // namespace velmoraine
