// Growing the trees of one fit: one task per tree seed on the pool, collected in seed order,
// each tree's in-bag mask reduced at once to its out-of-bag bits over the evaluation rows.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/parallel.h"
#include "ensemble/evaluation_rows.h"

namespace velmoraine {

// One grown tree of a fit, its importance per feature and its out-of-bag flags.
template <class TreeType>
struct GrownTree {
    TreeType tree;
    std::vector<float> importances;
    std::vector<std::uint64_t> out_of_bag;
};

// grow(seed) returns a growth result with `tree`, `in_bag` and `importances`; the first
// failure of any tree is the failure of the whole.
template <class TreeType, class Grow>
[[nodiscard]] Result<std::vector<GrownTree<TreeType>>> grow_trees(
    std::span<const std::uint64_t> seeds, std::span<const std::uint64_t> rows, Grow&& grow) {
    return ordered_map<GrownTree<TreeType>>(
        seeds.size(), [&](std::size_t i) -> Result<GrownTree<TreeType>> {
            VLM_ASSIGN_OR_RETURN(auto result, grow(seeds[i]));
            return GrownTree<TreeType>{std::move(result.tree), std::move(result.importances),
                                       out_of_bag_bits(result.in_bag, rows)};
        });
}

}  // namespace velmoraine
