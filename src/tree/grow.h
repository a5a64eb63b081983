// Growing one regression tree from its seed.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "tree/tree.h"

namespace velmoraine {

// One grown tree, its in-bag mask (only with oob) and its importance per feature.
struct GrowthResult {
    TrainingTree tree;
    std::vector<std::uint8_t> in_bag;
    std::vector<float> importances;
};

// Grows one tree depth-first from `seed` on validated data; fails only at the node and
// feature index limits. `groups` may be null (every feature its own group).
[[nodiscard]] Result<GrowthResult> grow_tree(std::uint64_t seed, const EncodedData& data,
                                             const Config& config,
                                             const std::vector<FeatureGroup>* groups);

}  // namespace velmoraine
