// The fitted classifier forest: the fitting core, out-of-bag decision function and combining.
// The checked entry points of a fit are in classification/classifier_fit.h, the queries in
// classification/class_queries.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "class_split/class_data.h"
#include "classification/class_tree.h"
#include "common/error.h"
#include "common/progress.h"
#include "ensemble/importances.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "prediction/layout_cache.h"

namespace velmoraine {

// Out-of-bag results, one entry per evaluation row in the order of `indices`.
struct ClassOobResults {
    std::vector<float> decision_function;  // n_classes per row; all NaN where no tree left it out
    std::vector<std::uint32_t> counts;
    std::vector<std::uint64_t> indices;

    friend bool operator==(const ClassOobResults&, const ClassOobResults&) = default;
};

struct ClassifierForest {
    std::vector<ClassTree> trees;  // in tree-seed order
    std::size_t n_features = 0;
    std::size_t n_classes = 0;
    std::vector<float> feature_importances;
    std::optional<ClassOobResults> oob;
    // Each tree's own importances: kept by a fit, absent (no trees) in a forest read from a file.
    TreeImportances tree_importances;
    // The trees' top tables, built by the first prediction that walks by columns.
    PredictionLayout prediction_layout;
};

// Fits all trees in parallel from checked data and a checked configuration whose
// bootstrap_max is already scaled for the classes. `tracking_rows`, when given (only with
// config.oob), are the out-of-bag evaluation rows; otherwise, with oob, they are drawn from
// stream 3 of the seed (oob_rows, else bootstrap_max, else every row). Fails only at the tree
// node and feature index limits. `trees_done`, when given, counts each tree as it is grown.
[[nodiscard]] Result<ClassifierForest> fit_fixed(
    const ClassData& data, const std::vector<FeatureGroup>* groups, const Config& config,
    std::optional<std::uint64_t> oob_rows,
    std::optional<std::span<const std::uint64_t>> tracking_rows,
    ProgressCount* trees_done = nullptr);

// a's trees then b's, out-of-bag results merged with n_classes values per row; importances as
// the regression forest's combined takes them (forest/forest.h). Fails with "forests have
// incompatible class, feature, or OOB dimensions" unless both have the same n_features, n_classes
// and evaluation rows.
[[nodiscard]] Result<ClassifierForest> combined(const ClassifierForest& a,
                                                const ClassifierForest& b);

}  // namespace velmoraine
