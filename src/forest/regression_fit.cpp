#include "forest/regression_fit.h"

#include "forest/fit_checks.h"

namespace velmoraine {

Result<Forest> fit_regression(const EncodedData& data,
                              std::span<const std::uint64_t> feature_group_ids,
                              const Config& config,
                              std::optional<std::span<const std::uint64_t>> tracking_rows,
                              ProgressCount* trees_done) {
    VLM_ASSIGN_OR_RETURN(const std::vector<FeatureGroup> groups,
                         check_regression_fit(data, feature_group_ids, config, tracking_rows));
    return fit_fixed(data, &groups, config, std::nullopt, tracking_rows, trees_done);
}

Result<std::vector<Forest>> fit_regression_batch(const EncodedData& data,
                                                 std::span<const std::uint64_t> feature_group_ids,
                                                 std::span<const Config> configs,
                                                 std::optional<std::uint64_t> oob_rows,
                                                 ProgressCount* trees_done) {
    VLM_ASSIGN_OR_RETURN(const std::vector<FeatureGroup> groups,
                         check_regression_batch(data, feature_group_ids, configs, oob_rows));
    return fit_batch(data, &groups, configs, oob_rows, trees_done);
}

}  // namespace velmoraine
