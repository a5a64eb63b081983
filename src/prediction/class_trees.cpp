#include "prediction/class_trees.h"

#include "prediction/batching.h"
#include "prediction/column_walk.h"
#include "prediction/packed_walk.h"

namespace velmoraine {

std::size_t trees_per_batch(std::span<const ClassTree> trees) {
    std::uint64_t total = 0;
    for (const ClassTree& tree : trees) {
        total += tree_bytes(tree.nodes.size(), tree.leaf_values.size());
    }
    return trees_per_batch(total, trees.size());
}

const TopTable* top_tables(std::span<const ClassTree> trees, const PredictionLayout& cache,
                           std::size_t rows) {
    if (rows < min_packed_rows || !column_walk_available()) {
        return nullptr;
    }
    return cache
        .get([&] {
            return top_tables_of(
                trees.size(), [&](std::size_t t) -> const FittedNodes& { return trees[t].nodes; });
        })
        .data();
}

}  // namespace velmoraine
