#include "prediction/class_trees.h"

#include "prediction/batching.h"

namespace velmoraine {

std::size_t trees_per_batch(std::span<const ClassTree> trees) {
    std::uint64_t total = 0;
    for (const ClassTree& tree : trees) {
        total += tree_bytes(tree.nodes.size(), tree.leaf_values.size());
    }
    return trees_per_batch(total, trees.size());
}

const PackedTrees& packed_layout(std::span<const ClassTree> trees, const PredictionLayout& cache) {
    return cache.get([&] {
        return pack_trees(trees.size(),
                          [&](std::size_t t) { return std::span<const TreeNode>(trees[t].nodes); });
    });
}

}  // namespace velmoraine
