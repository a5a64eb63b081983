#include "classification/fit_checks.h"

#include <algorithm>

#include "common/saturating.h"
#include "forest/fit_checks.h"
#include "forest/sampling.h"

namespace velmoraine {

Status check_labels(std::span<const std::uint32_t> labels, std::uint64_t n_classes,
                    LabelMessages messages) {
    const bool combined = messages == LabelMessages::combined;
    const char* const combined_message =
        "classification targets must use at least two classes in 0..n_classes";
    if (n_classes < 2) {
        return fail(combined ? combined_message : "classification requires at least two classes");
    }
    const bool in_range = std::all_of(labels.begin(), labels.end(), [n_classes](std::uint32_t y) {
        return std::uint64_t{y} < n_classes;
    });
    if (!in_range) {
        return fail(combined ? combined_message : "targets contain a class outside 0..n_classes");
    }
    return {};
}

Config scaled_for_classes(Config config, std::uint64_t n_classes) {
    if (config.bootstrap_max) {
        const std::uint64_t outputs = n_classes > 2 ? n_classes - 1 : 1;
        config.bootstrap_max = saturating_mul(*config.bootstrap_max, outputs);
    }
    return config;
}

Result<std::vector<FeatureGroup>> check_classification_fit(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows) {
    VLM_TRY(validate_encoded_data(data.codes, data.labels.size(), data.cutoff_values,
                                  data.cutoff_offsets));
    VLM_TRY(check_exact_features(data.codes.cols, data.exact_features));
    VLM_TRY(check_labels(data.labels, data.n_classes,
                         tracking_rows ? LabelMessages::combined : LabelMessages::separate));
    return check_settings(data.codes.rows, data.codes.cols, feature_group_ids, config,
                          tracking_rows, data.sample_weight);
}

Result<std::vector<FeatureGroup>> check_classification_batch(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows) {
    VLM_TRY(validate_encoded_data(data.codes, data.labels.size(), data.cutoff_values,
                                  data.cutoff_offsets));
    VLM_TRY(check_exact_features(data.codes.cols, data.exact_features));
    VLM_TRY(validate_batch(configs, oob_rows));
    VLM_TRY(check_labels(data.labels, data.n_classes, LabelMessages::combined));
    if (data.sample_weight) {
        VLM_TRY(check_sample_weights(*data.sample_weight, data.codes.rows));
    }
    return group_features(data.codes.cols, feature_group_ids);
}

}  // namespace velmoraine
