// Classifier queries through the shared prediction kernel with the class-tree policy.
//
// predict takes the arg max of the undivided sums, scanning classes upward and moving only to
// a strictly larger sum: dividing first could round two different sums to one value and
// create a tie that the sums do not have.
#include "classification/class_queries.h"

#include <algorithm>
#include <span>

#include "common/parallel.h"
#include "forest/encoded_data.h"
#include "prediction/batching.h"
#include "prediction/class_trees.h"
#include "prediction/kernel.h"
#include "prediction/leaves.h"
#include "prediction/traversal.h"

namespace velmoraine {
namespace {

// Sum of the trees' root distributions in forest order: every row's sum when the forest was
// trained without features, so that every tree is a single leaf.
std::vector<float> root_sums(const ClassifierForest& forest) {
    std::vector<float> sums(forest.n_classes, 0.0f);
    for (const ClassTree& tree : forest.trees) {
        const std::span<const float> distribution = tree.distribution(0);
        for (std::size_t c = 0; c < forest.n_classes; ++c) {
            sums[c] += distribution[c];
        }
    }
    return sums;
}

std::uint32_t arg_max(const float* sums, std::size_t n_classes) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < n_classes; ++c) {
        if (sums[c] > sums[best]) {
            best = c;
        }
    }
    return static_cast<std::uint32_t>(best);
}

}  // namespace

Result<std::vector<float>> predict_proba(const ClassifierForest& forest,
                                         const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    const auto divisor = static_cast<float>(forest.trees.size());
    if (forest.n_features == 0) {
        std::vector<float> mean = root_sums(forest);
        for (float& value : mean) {
            value /= divisor;
        }
        std::vector<float> result(values.rows * forest.n_classes);
        for (std::size_t r = 0; r < values.rows; ++r) {
            std::copy(mean.begin(), mean.end(), result.begin() + r * forest.n_classes);
        }
        return result;
    }
    const ClassTrees trees{forest.trees, forest.n_classes,
                           top_tables(forest.trees, forest.prediction_layout, values.rows)};
    std::vector<float> result =
        predict_outputs(trees, values, trees_per_batch(trees.trees), divisor);
    VLM_TRY(check_stop());
    return result;
}

Result<std::vector<std::uint32_t>> predict(const ClassifierForest& forest,
                                           const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    const std::size_t n_classes = forest.n_classes;
    if (forest.n_features == 0) {
        const std::vector<float> sums = root_sums(forest);
        return std::vector<std::uint32_t>(values.rows, arg_max(sums.data(), n_classes));
    }
    const ClassTrees trees{forest.trees, n_classes,
                           top_tables(forest.trees, forest.prediction_layout, values.rows)};
    const std::size_t per_batch = trees_per_batch(trees.trees);
    std::vector<std::uint32_t> labels(values.rows);
    // A task's class sums are a working set of their own: bounded, whatever the classes.
    const std::size_t chunk =
        std::min(prediction_chunk_rows(values.rows, worker_count()), summed_task_rows(n_classes));
    VLM_TRY(
        stoppable_chunks(values.rows, chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
            std::vector<float> sums((end - begin) * n_classes);
            sum_outputs(trees, values, begin, end, per_batch, sums);
            for (std::size_t r = begin; r < end; ++r) {
                labels[r] = arg_max(sums.data() + (r - begin) * n_classes, n_classes);
            }
        }));
    return labels;
}

Result<std::vector<std::uint32_t>> apply(const ClassifierForest& forest,
                                         const MatrixView<float>& values) {
    VLM_TRY(validate_prediction_data(values, forest.n_features));
    std::vector<std::uint32_t> leaves(values.rows * forest.trees.size());
    VLM_TRY(reached_leaves(ClassTrees{forest.trees, forest.n_classes}, values,
                           prediction_trees_per_batch(forest), leaves));
    return leaves;
}

Result<std::vector<float>> predict_trees(const ClassifierForest& forest,
                                         const MatrixView<float>& values) {
    VLM_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> leaves, apply(forest, values));
    const std::size_t count = forest.trees.size();
    const std::size_t n_classes = forest.n_classes;
    std::vector<float> result(leaves.size() * n_classes);
    const std::size_t chunk = prediction_chunk_rows(values.rows, worker_count());
    VLM_TRY(
        stoppable_chunks(values.rows, chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin * count; i < end * count; ++i) {
                const std::span<const float> d = forest.trees[i % count].distribution(leaves[i]);
                std::copy(d.begin(), d.end(), result.begin() + i * n_classes);
            }
        }));
    return result;
}

std::size_t prediction_trees_per_batch(const ClassifierForest& forest) {
    return trees_per_batch(std::span<const ClassTree>(forest.trees));
}

std::vector<TreeStructure> tree_structures(const ClassifierForest& forest) {
    std::vector<TreeStructure> structures;
    structures.reserve(forest.trees.size());
    for (const ClassTree& tree : forest.trees) {
        structures.push_back(tree.structure());
    }
    return structures;
}

}  // namespace velmoraine
