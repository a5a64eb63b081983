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
    // Per feature, whether each of its codes stands for one native value, so that an
    // equality split on the code is an equality on the value. A binned code stands for a run
    // of values, and a code placed among cutoffs (training_codes) for any value between two:
    // those features split by order alone. Empty: every feature's codes are exact.
    std::span<const bool> exact_features;
};

// Whether trees may learn equality splits on `feature`.
[[nodiscard]] inline bool allows_equality(std::span<const bool> exact_features,
                                          std::size_t feature) {
    return exact_features.empty() || exact_features[feature];
}

// Checks row limits, the target count, the cutoff table and that every code is below its
// feature's cutoff count.
[[nodiscard]] Status validate_encoded_data(const MatrixView<std::uint32_t>& codes,
                                           std::size_t n_targets,
                                           std::span<const float> cutoff_values,
                                           std::span<const std::uint64_t> cutoff_offsets);

// Checks that the exact-feature flags are absent or one per feature.
[[nodiscard]] Status check_exact_features(std::size_t n_features,
                                          std::span<const bool> exact_features);

// Groups features by id, groups in order of first occurrence.
[[nodiscard]] Result<std::vector<FeatureGroup>> group_features(
    std::size_t n_features, std::span<const std::uint64_t> feature_group_ids);

// Checks the column count, then that every value is finite.
[[nodiscard]] Status validate_prediction_data(const MatrixView<float>& values,
                                              std::size_t n_features);

}  // namespace velmoraine
