// Regression fitting as the Python class Forest calls it: checks first, in their fixed order,
// then the fit. Nothing is trained when a check fails. `data` borrows the caller's arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "forest/forest.h"

namespace velmoraine {

// One forest: check_regression_fit (data, targets, configuration, groups, tracking rows,
// sample weights), then fit_fixed with no oob_rows. `trees_done`, when given, counts each tree.
[[nodiscard]] Result<Forest> fit_regression(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows,
    ProgressCount* trees_done = nullptr);

// One forest per configuration, in configuration order: check_regression_batch, then
// fit_batch with the shared oob_rows; `trees_done` counts the trees of all of them.
[[nodiscard]] Result<std::vector<Forest>> fit_regression_batch(
    const EncodedData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows,
    ProgressCount* trees_done = nullptr);

}  // namespace velmoraine
