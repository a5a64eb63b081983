#include "classification/grow_class_tree.h"

#include <algorithm>
#include <utility>

#include "class_split/class_scratch.h"
#include "class_split/class_split.h"
#include "class_split/class_tables.h"
#include "forest/sampling.h"
#include "split/ranked_lists.h"
#include "split/rows.h"
#include "tree/grow.h"

namespace velmoraine {

namespace {

struct WorkItem {
    std::uint32_t node = 0;
    std::size_t start = 0;
    std::size_t count = 0;
    ListSet lists;  // ranked keys inherited from the parent
    std::uint64_t depth = 0;
};

// True when the first `window` rows of the run all have the class of the first.
bool pure(const std::uint32_t* labels, const std::uint32_t* rows, std::size_t start,
          std::size_t window) {
    const std::uint32_t first = labels[rows[start]];
    for (std::size_t i = start + 1; i < start + window; ++i) {
        if (labels[rows[i]] != first) {
            return false;
        }
    }
    return true;
}

// Makes `node` a leaf over rows[start, start + count): appends its class fraction block.
// Leaves are nodes, so fewer than 2^32 nodes keep every block index within 32 bits.
void make_leaf(TreeNode& node, const std::uint32_t* labels, const std::uint32_t* rows,
               std::size_t start, std::size_t count, TrainingClassTree& tree) {
    const std::size_t n_classes = static_cast<std::size_t>(tree.n_classes);
    const std::size_t offset = tree.leaf_values.size();
    node.set_leaf_block(static_cast<std::uint32_t>(offset / n_classes));
    tree.leaf_values.resize(offset + n_classes, 0.0f);
    float* block = tree.leaf_values.data() + offset;
    for (std::size_t i = start; i < start + count; ++i) {
        block[labels[rows[i]]] += 1.0f;
    }
    const auto rows_in_leaf = static_cast<float>(count);
    for (std::size_t j = 0; j < n_classes; ++j) {
        block[j] /= rows_in_leaf;
    }
}

std::uint32_t feature_word(const Split& split) {
    return split.feature | (split.kind == SplitKind::equality ? TreeNode::equality_bit : 0u);
}

}  // namespace

Result<ClassGrowthResult> grow_class_rows(std::span<std::uint32_t> rows, Rng& rng,
                                          const ClassData& data, const Config& config,
                                          const std::vector<FeatureGroup>* groups) {
    const std::size_t n_features = data.codes.cols;
    VLM_TRY(check_feature_count(n_features));
    const std::uint32_t* labels = data.labels.data();
    const std::uint32_t* row_list = rows.data();
    const EncodedData encoded = data.encoded();

    ClassSplitScratch scratch;
    std::vector<std::uint64_t> class_counts(data.n_classes, 0);
    for (const std::uint32_t row : rows) {
        ++class_counts[labels[row]];
    }
    build_class_tables(class_counts, rows.size(), config.class_weight_power,
                       config.max_node_samples, scratch.tables);

    ClassGrowthResult result;
    result.importances.assign(n_features, 0.0f);
    TrainingClassTree& tree = result.tree;
    tree.n_classes = data.n_classes;
    tree.nodes.emplace_back();
    const std::uint64_t max_depth = config.max_depth.value_or(~std::uint64_t{0});
    std::vector<WorkItem> stack{WorkItem{0, 0, rows.size(), ListSet{}, 0}};
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();
        const std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(item.count, config.max_node_samples));
        scratch.lists.enter(item.lists, item.count, n_features);
        if (n_features == 0 || item.count < config.min_node_size || item.depth >= max_depth ||
            pure(labels, row_list, item.start, window)) {
            scratch.lists.leave();
            make_leaf(tree.nodes[item.node], labels, row_list, item.start, item.count, tree);
            continue;
        }
        const std::optional<Split> split =
            find_class_split(data, config, groups, rows, item.start, item.count, rng, scratch);
        if (!split) {
            scratch.lists.leave();
            make_leaf(tree.nodes[item.node], labels, row_list, item.start, item.count, tree);
            continue;
        }
        VLM_TRY(check_node_room(tree.nodes.size()));
        result.importances[split->feature] += split->gain * static_cast<float>(item.count);
        // Only a node searched over all its rows has ranked keys of every row to hand down.
        ChildLists child_lists;
        std::size_t left_count = 0;
        if (!config.random_splitter && item.count <= config.max_node_samples &&
            item.count <= max_inherited_rows) {
            // Partitions the run as partition does, from the ranked keys where it can.
            left_count =
                scratch.lists.split(encoded, rows, item.start, item.count, split->feature,
                                    split->code, split->kind, config.min_node_size, child_lists);
        } else {
            scratch.lists.leave();
            left_count = partition(data.codes, rows, item.start, item.count, split->feature,
                                   split->code, split->kind);
        }
        const auto left = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes.emplace_back();
        TreeNode& node = tree.nodes[item.node];
        node.threshold = split->code;
        node.left = left;
        node.feature_word = feature_word(*split);
        stack.push_back(WorkItem{left + 1, item.start + left_count, item.count - left_count,
                                 child_lists.right, item.depth + 1});
        stack.push_back(WorkItem{left, item.start, left_count, child_lists.left, item.depth + 1});
    }
    return result;
}

Result<ClassGrowthResult> grow_class_tree(std::uint64_t seed, const ClassData& data,
                                          const Config& config,
                                          const std::vector<FeatureGroup>* groups,
                                          const RowWeights* weights) {
    VLM_TRY(check_feature_count(data.codes.cols));
    Rng rng = Rng::from_seed(seed);
    RowSample sample = sampled_rows_with_mask(data.codes.rows, config, rng, config.oob, weights);
    Result<ClassGrowthResult> grown = grow_class_rows(sample.rows, rng, data, config, groups);
    if (grown) {
        grown->in_bag = std::move(sample.in_bag);
    }
    return grown;
}

}  // namespace velmoraine
