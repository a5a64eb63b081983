// Fitted class trees as seen by the prediction kernel: n_classes outputs, the reached leaf's
// class distribution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "prediction/layout_cache.h"
#include "prediction/top_levels.h"
#include "tree/fitted_class_tree.h"

namespace velmoraine {

struct ClassTrees {
    std::span<const ClassTree> trees;
    std::size_t n_classes = 0;
    const TopTable* top = nullptr;  // one top table per tree, when known

    [[nodiscard]] std::size_t size() const { return trees.size(); }
    [[nodiscard]] std::size_t outputs() const { return n_classes; }
    [[nodiscard]] const FittedNodes& nodes(std::size_t tree) const { return trees[tree].nodes; }
    [[nodiscard]] const TopTable* tops() const { return top; }
    // Adds the distribution of leaf block `block`, the value field of a reached leaf.
    void add_leaf_field(std::size_t tree, std::uint32_t block, float* out) const {
        const float* values = trees[tree].leaf_values.data() + std::size_t{block} * n_classes;
        for (std::size_t c = 0; c < n_classes; ++c) {
            out[c] += values[c];
        }
    }
};

// Trees per prediction batch for class trees (16 bytes per node, 4 per leaf value).
[[nodiscard]] std::size_t trees_per_batch(std::span<const ClassTree> trees);

// The top tables of `trees` for a prediction of `rows` rows, built into `cache` on the first
// call that walks by columns; null when the walk does not read them.
[[nodiscard]] const TopTable* top_tables(std::span<const ClassTree> trees,
                                         const PredictionLayout& cache, std::size_t rows);

}  // namespace velmoraine
