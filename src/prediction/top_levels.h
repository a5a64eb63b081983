// The first levels of a tree as a complete binary table, so that a block's rows can pass them
// with plain vector loads and compares instead of gathers.
//
// Position p (heap order: root 0, children 2p + 1 and 2p + 2) holds the split that a row
// reaches after the choices leading to p. A leaf above the table's last level becomes a
// position that sends every row to it: all positions below it, and all the starts under
// them, name that leaf, whichever way the rows go. The starts are the nodes reached at the
// 2^top_depth positions of the last level, from left to right; a row's start position is
// j = the bits of its choices (right = 1), first choice highest.
// Example, top_depth 2, tree [f0 <= 1 ? 1 : 2], node 1 a leaf, node 2 [f1 <= 3 ? 3 : 4]:
// positions 0: f0 <= 1, 1: the leaf (any test), 2: f1 <= 3; starts {1, 1, 3, 4}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/fitted_nodes.h"

namespace velmoraine {

// Levels decided by the table; a tree's walk resumes at depth top_depth.
inline constexpr int top_depth = 5;
inline constexpr std::size_t top_positions = (std::size_t{1} << top_depth) - 1;
inline constexpr std::size_t top_starts = std::size_t{1} << top_depth;

struct TopTable {
    float threshold[top_positions];
    std::uint32_t feature[top_positions];
    std::uint16_t equality[top_positions];  // all ones for an equality split, else 0
    std::uint32_t start[top_starts];        // node index reached at each last-level position
    // The packed words and thresholds (see tree/fitted_nodes.h) of the start nodes, so that a
    // row that starts there needs no gather for its first step.
    std::uint32_t start_word[top_starts];
    std::uint32_t start_threshold[top_starts];
    // Whether any split of the tree, at any depth, is an equality split: a tree of ordered
    // splits alone walks with one comparison a step.
    bool equality_splits;
};

// The table of `nodes`, a fitted tree's packed nodes (nodes.packed()).
[[nodiscard]] TopTable top_table(const FittedNodes& nodes);

// The tables of the trees whose nodes `nodes_of(t)` gives for t < tree_count; a tree whose
// nodes are not packed gets an empty table, which no walk reads.
template <class NodesOf>
[[nodiscard]] std::vector<TopTable> top_tables_of(std::size_t tree_count, const NodesOf& nodes_of) {
    std::vector<TopTable> tops(tree_count);
    for (std::size_t t = 0; t < tree_count; ++t) {
        const FittedNodes& nodes = nodes_of(t);
        if (nodes.packed()) {
            tops[t] = top_table(nodes);
        }
    }
    return tops;
}

// The start position of one row, whose value of feature f is row[f]: the reference that the
// vector passes must match.
template <class Row>
[[nodiscard]] std::uint32_t top_position(const TopTable& top, const Row& row) {
    std::size_t p = 0;
    std::uint32_t j = 0;
    for (int level = 0; level < top_depth; ++level) {
        const float value = row[top.feature[p]];
        const float threshold = top.threshold[p];
        const bool left = value <= threshold && (top.equality[p] == 0 || value >= threshold);
        const std::uint32_t right = left ? 0u : 1u;
        j = (j << 1) | right;
        p = 2 * p + 1 + right;
    }
    return j;
}

}  // namespace velmoraine
