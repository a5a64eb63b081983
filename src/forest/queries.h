// What a fitted regression forest answers: predictions, per-tree values, per-feature
// explanations and structural summaries of its trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/matrix.h"
#include "forest/forest.h"
#include "tree/tree.h"

namespace velmoraine {

// Each prediction split into the forest's mean root value and one share per feature.
struct Explanation {
    std::vector<float> predictions;    // n_rows
    float bias = 0.0f;                 // mean of the trees' root values
    std::vector<float> contributions;  // n_rows x n_features, row-major
};

// Splits on one feature at one depth, and how many of them are equality splits.
struct SplitCount {
    std::uint64_t splits = 0;
    std::uint64_t equality_splits = 0;

    friend bool operator==(const SplitCount&, const SplitCount&) = default;
};

// Number of trees of the forest.
[[nodiscard]] inline std::size_t n_trees(const Forest& forest) {
    return forest.trees.size();
}

// Number of encoded features the forest was trained on.
[[nodiscard]] inline std::size_t n_features(const Forest& forest) {
    return forest.n_features;
}

// Mean of the trees' leaf values per row.
[[nodiscard]] Result<std::vector<float>> predict(const Forest& forest,
                                                 const MatrixView<float>& values);

// The leaf value of every tree for every row: n_rows x n_trees, row-major.
[[nodiscard]] Result<std::vector<float>> predict_trees(const Forest& forest,
                                                       const MatrixView<float>& values);

// The leaf each tree reaches for each row: n_rows x n_trees node indices, row-major.
[[nodiscard]] Result<std::vector<std::uint32_t>> apply(const Forest& forest,
                                                       const MatrixView<float>& values);

// Predictions, bias and contributions, with prediction = bias + sum of the row's
// contributions up to rounding.
[[nodiscard]] Result<Explanation> explain(const Forest& forest, const MatrixView<float>& values);

// (node count, leaf count, maximum depth) per tree, in forest order.
[[nodiscard]] std::vector<TreeStructure> tree_structures(const Forest& forest);

// Per feature, one SplitCount per depth from 0 to the deepest tree's maximum depth.
[[nodiscard]] std::vector<std::vector<SplitCount>> split_counts_by_depth(const Forest& forest);

}  // namespace velmoraine
