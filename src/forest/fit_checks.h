// The checks a regression fit makes before any training, in their fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "forest/config.h"
#include "forest/encoded_data.h"

namespace velmoraine {

// Fails with "targets must all be finite" when a target is NaN or infinite.
[[nodiscard]] Status check_targets_finite(std::span<const float> targets);

// Fails with "tracking rows require oob=true" without oob, then with "tracking rows are empty
// or out of range" for an empty list or an index not below n_rows. Duplicates are allowed.
[[nodiscard]] Status check_tracking_rows(std::uint64_t n_rows, const Config& config,
                                         std::span<const std::uint64_t> tracking_rows);

// The checks every single fit ends with, after its data and target checks: the configuration,
// the feature groups, the tracking rows when given, then the sample weights when given;
// returns the feature groups.
[[nodiscard]] Result<std::vector<FeatureGroup>> check_settings(
    std::size_t n_rows, std::size_t n_features, std::span<const std::uint64_t> feature_group_ids,
    const Config& config, std::optional<std::span<const std::uint64_t>> tracking_rows,
    std::optional<std::span<const double>> sample_weight = std::nullopt);

// Checks the data, the targets, the configuration, the groups and the tracking rows of one
// fit; returns the feature groups.
[[nodiscard]] Result<std::vector<FeatureGroup>> check_regression_fit(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows);

// Checks the data, the targets, the batch and the groups of a batch fit; returns the groups.
[[nodiscard]] Result<std::vector<FeatureGroup>> check_regression_batch(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows);

}  // namespace velmoraine
