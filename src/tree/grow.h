// Growing one regression tree from its seed, through the shared node loop (tree/grow_loop.h):
// a node stays a leaf when the first `window` targets of its run agree within tolerance (10^-5
// of the first one's size, but never more than 10^-5 of the spread of the tree's targets, plus
// 10^-8) as well as for the loop's own reasons; leaves hold the mean target of their rows, and
// a split node the mean over its evaluation window. Adding a constant to every target
// (exactly) grows the same tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/rng.h"
#include "common/spare_workers.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "forest/sampling.h"
#include "tree/tree.h"

namespace velmoraine {

// One grown tree, its in-bag mask (only with oob) and its importance per feature.
struct GrowthResult {
    TrainingTree tree;
    std::vector<std::uint8_t> in_bag;
    std::vector<float> importances;
};

// Largest node count of a tree: node indices are unsigned 32-bit values.
inline constexpr std::uint64_t max_tree_nodes = 0xFFFFFFFFu;
// Largest feature count: the feature word keeps the index in 31 bits, and the index
// 2^31 - 1 with the equality bit would read as a leaf.
inline constexpr std::uint64_t max_tree_features = 0x7FFFFFFFu;

// Fails when a tree of `node_count` nodes cannot take two more.
[[nodiscard]] Status check_node_room(std::uint64_t node_count);

// Fails when feature indices of `n_features` features do not fit the feature word.
[[nodiscard]] Status check_feature_count(std::uint64_t n_features);

// Grows one tree depth-first from `seed` on validated data; fails only at the node and
// feature index limits. `groups` may be null (every feature its own group); `weights`, when
// given, are the fit's prepared sample weights; `spare`, when given, the fit's idle workers,
// over which large nodes may spread their search.
[[nodiscard]] Result<GrowthResult> grow_tree(std::uint64_t seed, const EncodedData& data,
                                             const Config& config,
                                             const std::vector<FeatureGroup>* groups,
                                             const RowWeights* weights = nullptr,
                                             const SpareWorkers* spare = nullptr);

// Grows a tree over the given non-empty row list, reordering it in place and drawing every
// node's random choices from `rng`; the result's in_bag is empty.
[[nodiscard]] Result<GrowthResult> grow_rows(std::span<std::uint32_t> rows, Rng& rng,
                                             const EncodedData& data, const Config& config,
                                             const std::vector<FeatureGroup>* groups,
                                             const SpareWorkers* spare = nullptr);

}  // namespace velmoraine
