// The node loop shared by regression and classification tree growing.
//
// Nodes own contiguous runs of the tree's row list and are grown depth-first from a stack, left
// child before right, so the left subtree is numbered completely before the right child's
// children. A node stays a leaf when the data have no features, when it has fewer than
// min_node_size rows, when it lies at max_depth (when given; the root has depth 0), when the
// policy calls its first `window` rows settled, or when the policy's search finds no split.
// A split node's run is partitioned in place (from the ranked keys where it can be) and its
// children are pushed right first. Example: a root split of rows 0..9 into 6 and 4 rows gives
// nodes 1 (rows 0..5, grown next) and 2 (rows 6..9).
//
// The policy is called per node, never per row:
//   lists()                                  the scratch's ranked key lists
//   settled(rows, start, window)             true: the node stays a leaf unsearched
//   leaf(node, rows, start, count)           makes a leaf of a node that was not searched
//   search(rows, start, count, rng)          the node's best split, or none
//   unsplit_leaf(node, rows, start, count)   makes a leaf of a searched node without a split
//   split_node(node)                         sets what a split node keeps besides its split
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "forest/sampling.h"
#include "split/ranked_lists.h"
#include "split/rows.h"
#include "tree/grow.h"
#include "tree/tree_node.h"

namespace velmoraine {

// The feature word of a split: its feature, with the top bit set for an equality split.
[[nodiscard]] inline std::uint32_t feature_word(const Split& split) {
    return split.feature | (split.kind == SplitKind::equality ? TreeNode::equality_bit : 0u);
}

// Grows the nodes of one tree over the non-empty row list (reordered in place) into `nodes`
// (empty on entry), adding each split's gain times its node's row count to `importances`.
// Fails only at the node index limit.
template <class Policy>
[[nodiscard]] Status grow_nodes(Policy& policy, const EncodedData& data, const Config& config,
                                std::span<std::uint32_t> rows, Rng& rng,
                                std::vector<TreeNode>& nodes, std::vector<float>& importances) {
    struct WorkItem {
        std::uint32_t node = 0;
        std::size_t start = 0;
        std::size_t count = 0;
        ListSet lists;  // ranked keys inherited from the parent
        std::uint64_t depth = 0;
    };
    const std::size_t n_features = data.codes.cols;
    const std::uint64_t max_depth = config.max_depth.value_or(~std::uint64_t{0});
    const std::uint32_t* row_list = rows.data();
    RankedLists& lists = policy.lists();
    nodes.emplace_back();
    std::vector<WorkItem> stack{WorkItem{0, 0, rows.size(), ListSet{}, 0}};
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();
        const std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(item.count, config.max_node_samples));
        lists.enter(item.lists, item.count, n_features);
        if (n_features == 0 || item.count < config.min_node_size || item.depth >= max_depth ||
            policy.settled(row_list, item.start, window)) {
            lists.leave();
            policy.leaf(nodes[item.node], row_list, item.start, item.count);
            continue;
        }
        const std::optional<Split> split = policy.search(rows, item.start, item.count, rng);
        if (!split) {
            lists.leave();
            policy.unsplit_leaf(nodes[item.node], row_list, item.start, item.count);
            continue;
        }
        VLM_TRY(check_node_room(nodes.size()));
        importances[split->feature] += split->gain * static_cast<float>(item.count);
        // Only a node searched over all its rows has ranked keys of every row to hand down.
        ChildLists child_lists;
        std::size_t left_count = 0;
        if (!config.random_splitter && item.count <= config.max_node_samples &&
            item.count <= max_inherited_rows) {
            // Partitions the run as partition does, from the ranked keys where it can.
            left_count = lists.split(data, rows, item.start, item.count, split->feature,
                                     split->code, split->kind, config.min_node_size, child_lists);
        } else {
            lists.leave();
            left_count = partition(data.codes, rows, item.start, item.count, split->feature,
                                   split->code, split->kind);
        }
        const auto left = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        TreeNode& node = nodes[item.node];
        policy.split_node(node);
        node.threshold = split->code;
        node.left = left;
        node.feature_word = feature_word(*split);
        stack.push_back(WorkItem{left + 1, item.start + left_count, item.count - left_count,
                                 child_lists.right, item.depth + 1});
        stack.push_back(WorkItem{left, item.start, left_count, child_lists.left, item.depth + 1});
    }
    return {};
}

// One tree from its seed: the tree's generator draws the row sample (and, with oob, the in-bag
// mask) first, then `grow_rows(rows, rng)` grows over the sample with the same generator.
template <class GrowRows>
[[nodiscard]] auto grow_seeded(std::uint64_t seed, std::size_t n_rows, const Config& config,
                               const RowWeights* weights, GrowRows&& grow_rows)
    -> decltype(grow_rows(std::declval<std::span<std::uint32_t>>(), std::declval<Rng&>())) {
    Rng rng = Rng::from_seed(seed);
    RowSample sample = sampled_rows_with_mask(n_rows, config, rng, config.oob, weights);
    auto grown = grow_rows(std::span<std::uint32_t>(sample.rows), rng);
    if (grown) {
        grown->in_bag = std::move(sample.in_bag);
    }
    return grown;
}

}  // namespace velmoraine
