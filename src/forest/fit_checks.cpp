#include "forest/fit_checks.h"

#include <algorithm>
#include <cmath>

#include "forest/sampling.h"

namespace velmoraine {

Status check_targets_finite(std::span<const float> targets) {
    const bool finite =
        std::all_of(targets.begin(), targets.end(), [](float y) { return std::isfinite(y); });
    if (!finite) {
        return fail("targets must all be finite");
    }
    return {};
}

Status check_tracking_rows(std::uint64_t n_rows, const Config& config,
                           std::span<const std::uint64_t> tracking_rows) {
    if (!config.oob) {
        return fail("tracking rows require oob=true");
    }
    const bool in_range = std::all_of(tracking_rows.begin(), tracking_rows.end(),
                                      [n_rows](std::uint64_t row) { return row < n_rows; });
    if (tracking_rows.empty() || !in_range) {
        return fail("tracking rows are empty or out of range");
    }
    return {};
}

Result<std::vector<FeatureGroup>> check_settings(
    std::size_t n_rows, std::size_t n_features, std::span<const std::uint64_t> feature_group_ids,
    const Config& config, std::optional<std::span<const std::uint64_t>> tracking_rows,
    std::optional<std::span<const double>> sample_weight) {
    VLM_TRY(config.validate());
    VLM_ASSIGN_OR_RETURN(std::vector<FeatureGroup> groups,
                         group_features(n_features, feature_group_ids));
    if (tracking_rows) {
        VLM_TRY(check_tracking_rows(n_rows, config, *tracking_rows));
    }
    if (sample_weight) {
        VLM_TRY(check_sample_weights(*sample_weight, n_rows));
    }
    return groups;
}

Result<std::vector<FeatureGroup>> check_regression_fit(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows) {
    VLM_TRY(validate_encoded_data(data.codes, data.targets.size(), data.cutoff_values,
                                  data.cutoff_offsets));
    VLM_TRY(check_exact_features(data.codes.cols, data.exact_features));
    VLM_TRY(check_targets_finite(data.targets));
    return check_settings(data.codes.rows, data.codes.cols, feature_group_ids, config,
                          tracking_rows, data.sample_weight);
}

Result<std::vector<FeatureGroup>> check_regression_batch(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows) {
    VLM_TRY(validate_encoded_data(data.codes, data.targets.size(), data.cutoff_values,
                                  data.cutoff_offsets));
    VLM_TRY(check_exact_features(data.codes.cols, data.exact_features));
    VLM_TRY(check_targets_finite(data.targets));
    VLM_TRY(validate_batch(configs, oob_rows));
    if (data.sample_weight) {
        VLM_TRY(check_sample_weights(*data.sample_weight, data.codes.rows));
    }
    return group_features(data.codes.cols, feature_group_ids);
}

}  // namespace velmoraine
