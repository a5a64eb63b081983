// Classifier explanation, the regression forest's path differences taken per class. A class
// tree keeps a distribution at its leaves only; a split node's distribution is the mean of its
// two children's (the trees keep no row counts to weight them by), so the root's weighs each
// leaf by one half per level of its depth. Along a path the differences add up from the root's
// distribution to the leaf's, so bias + contributions give back the probabilities.
//
// Example: a stump on feature 1 with leaves (1, 0) | (0.5, 0.5) has the root distribution
// (0.75, 0.25); a row going right gets bias (0.75, 0.25) and on feature 1 the contribution
// (-0.25, 0.25), for the probabilities (0.5, 0.5).
#include "classification/class_explain.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/parallel.h"
#include "forest/encoded_data.h"
#include "prediction/batching.h"
#include "prediction/traversal.h"

namespace velmoraine {
namespace {

// Every node's distribution, node after node (n_nodes x n_classes). Children always follow
// their parent in the node array, so one backward pass finds both before the parent.
std::vector<float> node_distributions(const ClassTree& tree) {
    const std::size_t n_classes = tree.n_classes;
    std::vector<float> out(tree.nodes.size() * n_classes);
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        float* node = out.data() + i * n_classes;
        const TreeNode record = tree.nodes[i];
        if (record.is_leaf()) {
            const std::span<const float> d = tree.distribution(static_cast<std::uint32_t>(i));
            std::copy(d.begin(), d.end(), node);
            continue;
        }
        const float* left = out.data() + std::size_t{record.left} * n_classes;
        for (std::size_t c = 0; c < n_classes; ++c) {
            node[c] = (left[c] + left[n_classes + c]) * 0.5f;
        }
    }
    return out;
}

// Adds one tree's path differences to `contributions` (n_features x n_classes) and its leaf
// distribution to `sums`.
template <class Row>
void add_path(const ClassTree& tree, const float* distributions, const Row& row,
              float* contributions, float* sums) {
    const std::size_t n_classes = tree.n_classes;
    std::uint32_t index = 0;
    for (TreeNode node = tree.nodes[0]; !node.is_leaf(); node = tree.nodes[index]) {
        const std::uint32_t feature = node.feature();
        const std::uint32_t child = next_node(node, row[feature]);
        const float* from = distributions + std::size_t{index} * n_classes;
        const float* to = distributions + std::size_t{child} * n_classes;
        float* share = contributions + std::size_t{feature} * n_classes;
        for (std::size_t c = 0; c < n_classes; ++c) {
            share[c] += to[c] - from[c];
        }
        index = child;
    }
    const std::span<const float> leaf = tree.distribution(index);
    for (std::size_t c = 0; c < n_classes; ++c) {
        sums[c] += leaf[c];
    }
}

template <class Rows>
void explain_rows(const ClassifierForest& forest, const std::vector<std::vector<float>>& nodes,
                  const Rows& rows, std::size_t begin, std::size_t end, ClassExplanation& out) {
    const std::size_t n_classes = forest.n_classes;
    const std::size_t width = forest.n_features * n_classes;
    const auto count = static_cast<float>(forest.trees.size());
    for (std::size_t r = begin; r < end && !stop_requested(); ++r) {
        const auto row = rows.row(r);
        float* contributions = out.contributions.data() + r * width;
        float* sums = out.probabilities.data() + r * n_classes;
        for (std::size_t t = 0; t < forest.trees.size(); ++t) {
            add_path(forest.trees[t], nodes[t].data(), row, contributions, sums);
        }
        for (std::size_t c = 0; c < n_classes; ++c) {
            sums[c] /= count;
        }
        for (std::size_t i = 0; i < width; ++i) {
            contributions[i] /= count;
        }
    }
}

}  // namespace

Result<ClassExplanation> explain(const ClassifierForest& forest, const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    const std::size_t n_classes = forest.n_classes;
    const std::size_t count = forest.trees.size();
    std::vector<std::vector<float>> nodes(count);
    parallel_for(count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            nodes[t] = node_distributions(forest.trees[t]);
        }
    });
    ClassExplanation out;
    out.bias.assign(n_classes, 0.0f);
    for (const std::vector<float>& tree : nodes) {
        for (std::size_t c = 0; c < n_classes; ++c) {
            out.bias[c] += tree[c];
        }
    }
    for (float& value : out.bias) {
        value /= static_cast<float>(count);
    }
    out.probabilities.assign(values.rows * n_classes, 0.0f);
    out.contributions.assign(values.rows * forest.n_features * n_classes, 0.0f);
    if (forest.n_features == 0) {
        // Single-leaf trees: every row's probabilities are the root distributions' mean, summed
        // in forest order exactly as predict_proba does.
        for (std::size_t r = 0; r < values.rows; ++r) {
            std::copy(out.bias.begin(), out.bias.end(), out.probabilities.begin() + r * n_classes);
        }
        return out;
    }
    Status done;
    with_rows(values, [&](const auto& rows) {
        done = stoppable_chunks(values.rows, prediction_chunk_rows(values.rows, worker_count()),
                                [&](std::size_t, std::size_t begin, std::size_t end) {
                                    explain_rows(forest, nodes, rows, begin, end, out);
                                });
    });
    VLM_TRY(done);
    return out;
}

}  // namespace velmoraine
