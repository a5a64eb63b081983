// Regression forest queries. Every per-row sum runs over the trees in forest order, tree 0
// first, so no result depends on how rows are spread over threads.
//
// explain, for a stump splitting feature 2 with root value 2.0 and leaves 1.0 | 3.0, and a
// row going left: bias 2.0, contribution (1.0 - 2.0) = -1.0 on feature 2, prediction 1.0.
#include "forest/queries.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "common/parallel.h"
#include "forest/encoded_data.h"
#include "prediction/batching.h"
#include "prediction/kernel.h"
#include "prediction/leaves.h"
#include "prediction/regression_trees.h"
#include "prediction/traversal.h"

namespace velmoraine {
namespace {

// Mean of the trees' root values, summed in forest order.
float mean_root_value(const Forest& forest) {
    float sum = 0.0f;
    for (const Tree& tree : forest.trees) {
        sum += tree.nodes[0].value;
    }
    return sum / static_cast<float>(forest.trees.size());
}

// Calls body(begin, end) over the standard prediction chunks of `n_rows`, until stopped.
template <class Body>
[[nodiscard]] Status for_row_chunks(std::size_t n_rows, Body&& body) {
    return stoppable_chunks(
        n_rows, prediction_chunk_rows(n_rows, worker_count()),
        [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
}

template <class Rows>
void fill_tree_values(const Forest& forest, const Rows& rows, std::size_t begin, std::size_t end,
                      float* out) {
    const std::size_t count = forest.trees.size();
    const std::size_t per_batch = std::max<std::size_t>(trees_per_batch(forest.trees), 1);
    for (std::size_t first = 0; first < count && !stop_requested(); first += per_batch) {
        const std::size_t last = std::min(count, first + per_batch);
        for (std::size_t r = begin; r < end; ++r) {
            const auto row = rows.row(r);
            float* row_out = out + r * count;
            for (std::size_t t = first; t < last; ++t) {
                const FittedNodes& nodes = forest.trees[t].nodes;
                row_out[t] = std::bit_cast<float>(nodes.value_bits(leaf_index(nodes, row)));
            }
        }
    }
}

// Adds one tree's path differences to `contributions` and returns the leaf value reached.
template <class Row>
float add_path(const FittedNodes& nodes, const Row& row, float* contributions) {
    TreeNode node = nodes[0];
    while (!node.is_leaf()) {
        const std::uint32_t feature = node.feature();
        const TreeNode child = nodes[next_node(node, row[feature])];
        contributions[feature] += child.value - node.value;
        node = child;
    }
    return node.value;
}

template <class Rows>
void explain_rows(const Forest& forest, const Rows& rows, std::size_t begin, std::size_t end,
                  Explanation& out) {
    const std::size_t n_features = forest.n_features;
    const float count = static_cast<float>(forest.trees.size());
    for (std::size_t r = begin; r < end && !stop_requested(); ++r) {
        const auto row = rows.row(r);
        float* contributions = out.contributions.data() + r * n_features;
        float sum = 0.0f;
        for (const Tree& tree : forest.trees) {
            sum += add_path(tree.nodes, row, contributions);
        }
        out.predictions[r] = sum / count;
        for (std::size_t f = 0; f < n_features; ++f) {
            contributions[f] /= count;
        }
    }
}

}  // namespace

Result<std::vector<float>> predict(const Forest& forest, const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    if (forest.n_features == 0) {
        return std::vector<float>(values.rows, mean_root_value(forest));
    }
    const RegressionTrees trees{forest.trees,
                                top_tables(forest.trees, forest.prediction_layout, values.rows)};
    std::vector<float> result = predict_outputs(trees, values, trees_per_batch(forest.trees),
                                                static_cast<float>(forest.trees.size()));
    VLM_TRY(check_stop());
    return result;
}

Result<std::vector<float>> predict_trees(const Forest& forest, const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    const std::size_t count = forest.trees.size();
    std::vector<float> result(values.rows * count);
    if (forest.n_features == 0) {
        for (std::size_t r = 0; r < values.rows; ++r) {
            for (std::size_t t = 0; t < count; ++t) {
                result[r * count + t] = forest.trees[t].nodes[0].value;
            }
        }
        return result;
    }
    Status done;
    with_rows(values, [&](const auto& rows) {
        done = for_row_chunks(values.rows, [&](std::size_t begin, std::size_t end) {
            fill_tree_values(forest, rows, begin, end, result.data());
        });
    });
    VLM_TRY(done);
    return result;
}

Result<std::vector<std::uint32_t>> apply(const Forest& forest, const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    std::vector<std::uint32_t> leaves(values.rows * forest.trees.size());
    VLM_TRY(reached_leaves(RegressionTrees{forest.trees}, values, trees_per_batch(forest.trees),
                           leaves));
    return leaves;
}

Result<Explanation> explain(const Forest& forest, const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    Explanation out;
    out.bias = mean_root_value(forest);
    out.contributions.assign(values.rows * forest.n_features, 0.0f);
    if (forest.n_features == 0) {
        out.predictions.assign(values.rows, out.bias);
        return out;
    }
    out.predictions.resize(values.rows);
    Status done;
    with_rows(values, [&](const auto& rows) {
        done = for_row_chunks(values.rows, [&](std::size_t begin, std::size_t end) {
            explain_rows(forest, rows, begin, end, out);
        });
    });
    VLM_TRY(done);
    return out;
}

std::vector<TreeStructure> tree_structures(const Forest& forest) {
    std::vector<TreeStructure> structures;
    structures.reserve(forest.trees.size());
    for (const Tree& tree : forest.trees) {
        structures.push_back(tree.structure());
    }
    return structures;
}

std::vector<std::vector<SplitCount>> split_counts_by_depth(const Forest& forest) {
    std::uint64_t deepest = 0;
    for (const Tree& tree : forest.trees) {
        deepest = std::max(deepest, tree.structure().max_depth);
    }
    std::vector<std::vector<SplitCount>> counts(forest.n_features,
                                                std::vector<SplitCount>(deepest + 1));
    std::vector<std::pair<std::uint32_t, std::uint64_t>> stack;
    for (const Tree& tree : forest.trees) {
        stack.assign(1, {0, 0});
        while (!stack.empty()) {
            const auto [index, depth] = stack.back();
            stack.pop_back();
            const TreeNode node = tree.nodes[index];
            if (node.is_leaf()) {
                continue;
            }
            SplitCount& slot = counts[node.feature()][depth];
            ++slot.splits;
            slot.equality_splits += node.is_equality() ? 1 : 0;
            stack.emplace_back(node.left + 1, depth + 1);
            stack.emplace_back(node.left, depth + 1);
        }
    }
    return counts;
}

}  // namespace velmoraine
