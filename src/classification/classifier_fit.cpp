#include "classification/classifier_fit.h"

#include <utility>

#include "classification/fit_checks.h"
#include "common/parallel.h"

namespace velmoraine {

Result<ClassifierForest> fit_classifier(const ClassData& data,
                                        std::span<const std::uint64_t> feature_group_ids,
                                        const Config& config,
                                        std::optional<std::span<const std::uint64_t>> tracking_rows,
                                        ProgressCount* trees_done) {
    VLM_ASSIGN_OR_RETURN(const std::vector<FeatureGroup> groups,
                         check_classification_fit(data, feature_group_ids, config, tracking_rows));
    const Config scaled = scaled_for_classes(config, data.n_classes);
    return fit_fixed(data, &groups, scaled, std::nullopt, tracking_rows, trees_done);
}

Result<std::vector<ClassifierForest>> fit_classifier_batch(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows,
    ProgressCount* trees_done) {
    VLM_ASSIGN_OR_RETURN(const std::vector<FeatureGroup> groups,
                         check_classification_batch(data, feature_group_ids, configs, oob_rows));
    return ordered_map<ClassifierForest>(configs.size(), [&](std::size_t i) {
        return fit_fixed(data, &groups, scaled_for_classes(configs[i], data.n_classes), oob_rows,
                         std::nullopt, trees_done);
    });
}

}  // namespace velmoraine
