// The fitted regression forest: fitting, batch fitting and combining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "ensemble/importances.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "prediction/layout_cache.h"
#include "tree/tree.h"

namespace velmoraine {

// Out-of-bag results, one entry per evaluation row in the order of `indices`.
struct OobResults {
    std::vector<float> prediction;  // NaN where no tree left the row out
    std::vector<std::uint32_t> counts;
    std::vector<std::uint64_t> indices;

    friend bool operator==(const OobResults&, const OobResults&) = default;
};

struct Forest {
    std::vector<Tree> trees;  // in tree-seed order
    std::size_t n_features = 0;
    std::vector<float> feature_importances;
    std::optional<OobResults> oob;
    // Each tree's own importances: kept by a fit, absent (no trees) in a forest read from a file.
    TreeImportances tree_importances;
    // The trees' top tables, built by the first prediction that walks by columns.
    PredictionLayout prediction_layout;
};

// Fits all trees in parallel from validated data and configuration. `tracking_rows`, when
// given (only with config.oob), are the out-of-bag evaluation rows; otherwise, with oob, they
// are drawn from stream 3 of the seed. Fails only at the tree node and feature index limits.
// `trees_done`, when given, counts each tree as it is grown.
[[nodiscard]] Result<Forest> fit_fixed(const EncodedData& data,
                                       const std::vector<FeatureGroup>* groups,
                                       const Config& config, std::optional<std::uint64_t> oob_rows,
                                       std::optional<std::span<const std::uint64_t>> tracking_rows,
                                       ProgressCount* trees_done = nullptr);

// One forest per configuration, fitted in parallel, in configuration order; `trees_done`
// counts the trees of all of them.
[[nodiscard]] Result<std::vector<Forest>> fit_batch(const EncodedData& data,
                                                    const std::vector<FeatureGroup>* groups,
                                                    std::span<const Config> configs,
                                                    std::optional<std::uint64_t> oob_rows,
                                                    ProgressCount* trees_done = nullptr);

// a's trees then b's, out-of-bag results merged. When both keep their trees' importances, the
// importances are those of all trees summed in order, as one fit of them all would give;
// otherwise the tree-count-weighted mean of the two.
[[nodiscard]] Result<Forest> combined(const Forest& a, const Forest& b);

}  // namespace velmoraine
