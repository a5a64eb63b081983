// What a fitted classifier forest answers: class probabilities, class labels, the prediction
// batch size and the structure of its trees. Every per-row sum runs over the trees in forest
// order, tree 0 first, so no result depends on how rows are spread over threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "classification/classifier_forest.h"
#include "common/error.h"
#include "common/matrix.h"
#include "tree/tree.h"

namespace velmoraine {

// Number of trees of the forest.
[[nodiscard]] inline std::size_t n_trees(const ClassifierForest& forest) {
    return forest.trees.size();
}

// Per row, the mean of the trees' leaf distributions: n_rows x n_classes, row-major.
[[nodiscard]] Result<std::vector<float>> predict_proba(const ClassifierForest& forest,
                                                       const MatrixView<float>& values);

// Per row, the class with the largest summed distribution (undivided); ties go to the lowest
// class.
[[nodiscard]] Result<std::vector<std::uint32_t>> predict(const ClassifierForest& forest,
                                                         const MatrixView<float>& values);

// The leaf each tree reaches for each row: n_rows x n_trees node indices, row-major.
[[nodiscard]] Result<std::vector<std::uint32_t>> apply(const ClassifierForest& forest,
                                                       const MatrixView<float>& values);

// Each tree's class distribution for each row: n_rows x n_trees x n_classes, row-major.
[[nodiscard]] Result<std::vector<float>> predict_trees(const ClassifierForest& forest,
                                                       const MatrixView<float>& values);

// Trees visited together by prediction: 512 KiB over the average tree size (16 bytes per
// node plus 4 per leaf value), between 1 and the tree count.
[[nodiscard]] std::size_t prediction_trees_per_batch(const ClassifierForest& forest);

// (node count, leaf count, maximum depth) per tree, in forest order.
[[nodiscard]] std::vector<TreeStructure> tree_structures(const ClassifierForest& forest);

}  // namespace velmoraine
