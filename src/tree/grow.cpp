#include "tree/grow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "forest/sampling.h"
#include "split/regression_split.h"
#include "split/rows.h"

namespace velmoraine {

Status check_node_room(std::uint64_t node_count) {
    if (node_count > max_tree_nodes - 2) {
        return fail("tree exceeds 2^32-1 nodes");
    }
    return {};
}

Status check_feature_count(std::uint64_t n_features) {
    if (n_features > max_tree_features) {
        return fail("training data cannot exceed 2^31-1 features");
    }
    return {};
}

namespace {

struct WorkItem {
    std::uint32_t node = 0;
    std::size_t start = 0;
    std::size_t count = 0;
    ListSet lists;  // ranked keys inherited from the parent
    std::uint64_t depth = 0;
};

// Mean target of rows[start, start + count), summed in row-list order.
float run_mean(const float* targets, const std::uint32_t* rows, std::size_t start,
               std::size_t count) {
    float sum = 0.0f;
    for (std::size_t i = start; i < start + count; ++i) {
        sum += targets[rows[i]];
    }
    return sum / static_cast<float>(count);
}

// Spread of the targets of the tree's rows: it caps the scale of the tolerance, which would
// otherwise grow with a common offset (for targets near 10^7 with a spread of 1, a tolerance
// of 10^-5 of their size would call every node settled).
float target_range(const float* targets, std::span<const std::uint32_t> rows) {
    float low = targets[rows[0]];
    float high = low;
    for (const std::uint32_t row : rows) {
        low = std::min(low, targets[row]);
        high = std::max(high, targets[row]);
    }
    return high - low;
}

// True when the first `window` targets of the run all lie within tolerance of the first:
// 10^-5 of the first target's size or of the tree's target spread, whichever is smaller, plus
// 10^-8. Example: targets 1.0, 1.0000001 and 5.0 (spread 4) allow 10^-5 + 10^-8 around 1.0.
bool within_tolerance(const float* targets, const std::uint32_t* rows, std::size_t start,
                      std::size_t window, float spread) {
    const float first = targets[rows[start]];
    const float tolerance = std::min(std::fabs(first), spread) * 1e-5f + 1e-8f;
    for (std::size_t i = start + 1; i < start + window; ++i) {
        if (std::fabs(targets[rows[i]] - first) > tolerance) {
            return false;
        }
    }
    return true;
}

std::uint32_t feature_word(const Split& split) {
    return split.feature | (split.kind == SplitKind::equality ? TreeNode::equality_bit : 0u);
}

}  // namespace

Result<GrowthResult> grow_rows(std::span<std::uint32_t> rows, Rng& rng, const EncodedData& data,
                               const Config& config, const std::vector<FeatureGroup>* groups) {
    const std::size_t n_features = data.codes.cols;
    VLM_TRY(check_feature_count(n_features));
    GrowthResult result;
    result.importances.assign(n_features, 0.0f);
    std::vector<TreeNode>& nodes = result.tree.nodes;
    nodes.emplace_back();

    const float* targets = data.targets.data();
    const std::uint32_t* row_list = rows.data();
    const float spread = target_range(targets, rows);
    SplitScratch scratch;
    const std::uint64_t max_depth = config.max_depth.value_or(~std::uint64_t{0});
    std::vector<WorkItem> stack{WorkItem{0, 0, rows.size(), ListSet{}, 0}};
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();
        const std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(item.count, config.max_node_samples));
        scratch.lists.enter(item.lists, item.count, n_features);
        if (n_features == 0 || item.count < config.min_node_size || item.depth >= max_depth ||
            within_tolerance(targets, row_list, item.start, window, spread)) {
            scratch.lists.leave();
            nodes[item.node].value = run_mean(targets, row_list, item.start, item.count);
            continue;
        }
        const NodeSplit found =
            find_regression_split(data, config, groups, rows, item.start, item.count, rng, scratch);
        if (!found.split) {
            scratch.lists.leave();
            nodes[item.node].value = item.count > config.max_node_samples
                                         ? run_mean(targets, row_list, item.start, item.count)
                                         : found.window_mean;
            continue;
        }
        const Split& split = *found.split;
        VLM_TRY(check_node_room(nodes.size()));
        result.importances[split.feature] += split.gain * static_cast<float>(item.count);
        // Only a node searched over all its rows has ranked keys of every row to hand down.
        ChildLists child_lists;
        std::size_t left_count = 0;
        if (!config.random_splitter && item.count <= config.max_node_samples &&
            item.count <= max_inherited_rows) {
            // Partitions the run as partition does, from the ranked keys where it can.
            left_count =
                scratch.lists.split(data, rows, item.start, item.count, split.feature, split.code,
                                    split.kind, config.min_node_size, child_lists);
        } else {
            scratch.lists.leave();
            left_count = partition(data.codes, rows, item.start, item.count, split.feature,
                                   split.code, split.kind);
        }
        const auto left = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        TreeNode& node = nodes[item.node];
        node.value = found.window_mean;
        node.threshold = split.code;
        node.left = left;
        node.feature_word = feature_word(split);
        stack.push_back(WorkItem{left + 1, item.start + left_count, item.count - left_count,
                                 child_lists.right, item.depth + 1});
        stack.push_back(WorkItem{left, item.start, left_count, child_lists.left, item.depth + 1});
    }
    return result;
}

Result<GrowthResult> grow_tree(std::uint64_t seed, const EncodedData& data, const Config& config,
                               const std::vector<FeatureGroup>* groups, const RowWeights* weights) {
    VLM_TRY(check_feature_count(data.codes.cols));
    Rng rng = Rng::from_seed(seed);
    RowSample sample = sampled_rows_with_mask(data.codes.rows, config, rng, config.oob, weights);
    Result<GrowthResult> grown = grow_rows(sample.rows, rng, data, config, groups);
    if (grown) {
        grown->in_bag = std::move(sample.in_bag);
    }
    return grown;
}

}  // namespace velmoraine
