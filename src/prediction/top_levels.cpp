#include "prediction/top_levels.h"

#include <limits>

namespace velmoraine {
namespace {

void fill(TopTable& top, const FittedNodes& nodes, std::size_t position, std::uint32_t node,
          int depth) {
    if (depth == top_depth) {
        top.start[position - top_positions] = node;
        return;
    }
    const TreeNode n = nodes[node];
    if (n.is_leaf()) {
        top.threshold[position] = std::numeric_limits<float>::infinity();
        top.feature[position] = 0;
        top.equality[position] = 0;
        fill(top, nodes, 2 * position + 1, node, depth + 1);
        fill(top, nodes, 2 * position + 2, node, depth + 1);
        return;
    }
    top.threshold[position] = n.native_threshold();
    top.feature[position] = n.feature();
    top.equality[position] = n.is_equality() ? 0xFFFFu : 0u;
    fill(top, nodes, 2 * position + 1, n.left, depth + 1);
    fill(top, nodes, 2 * position + 2, n.left + 1, depth + 1);
}

}  // namespace

TopTable top_table(const FittedNodes& nodes) {
    TopTable top{};
    fill(top, nodes, 0, 0, 0);
    top.equality_splits = nodes.equality_splits();
    const std::uint64_t* packed = nodes.packed_words();
    for (std::size_t j = 0; j < top_starts; ++j) {
        const std::uint64_t word = packed[top.start[j]];
        top.start_word[j] = static_cast<std::uint32_t>(word >> 32);
        top.start_threshold[j] = static_cast<std::uint32_t>(word);
    }
    return top;
}

}  // namespace velmoraine
