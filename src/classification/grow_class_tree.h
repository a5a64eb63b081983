// Growing one classification tree from its seed.
//
// The node loop is the regression tree's (tree/grow_loop.h): nodes own contiguous runs of the
// tree's row list and are grown depth-first, left before right. The class weights and entropy table
// are built once from the sample's class counts. A node becomes a leaf when it has fewer than
// min_node_size rows, when it lies at max_depth (when given), when the first `window` rows of its
// run share one class, or when no split gains; the leaf's block is the plain (unweighted) class
// fraction of all rows of its run, duplicates included. Example: a leaf over classes 0, 0, 1 of
// three classes holds (2/3, 1/3, 0).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "class_split/class_data.h"
#include "classification/class_tree.h"
#include "common/error.h"
#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "forest/sampling.h"

namespace velmoraine {

// One grown class tree, its in-bag mask (only with oob) and its importance per feature.
struct ClassGrowthResult {
    TrainingClassTree tree;
    std::vector<std::uint8_t> in_bag;
    std::vector<float> importances;
};

// Grows one tree depth-first from `seed` on checked data (labels below n_classes); fails only
// at the node and feature index limits. `groups` may be null (every feature its own group);
// `weights`, when given, are the fit's prepared sample weights.
[[nodiscard]] Result<ClassGrowthResult> grow_class_tree(std::uint64_t seed, const ClassData& data,
                                                        const Config& config,
                                                        const std::vector<FeatureGroup>* groups,
                                                        const RowWeights* weights = nullptr);

// Grows a tree over the given non-empty row list (the tree's sample), reordering it in place
// and drawing every node's random choices from `rng`; the result's in_bag is empty.
[[nodiscard]] Result<ClassGrowthResult> grow_class_rows(std::span<std::uint32_t> rows, Rng& rng,
                                                        const ClassData& data, const Config& config,
                                                        const std::vector<FeatureGroup>* groups);

}  // namespace velmoraine
