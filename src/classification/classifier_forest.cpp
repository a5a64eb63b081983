// Fitting the classifier forest: trees grown in parallel and collected in seed order, then
// out-of-bag distributions summed in tree order per evaluation row, so that the forest does
// not depend on the number of threads.
#include "classification/classifier_forest.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "classification/grow_class_tree.h"
#include "common/parallel.h"
#include "ensemble/evaluation_rows.h"
#include "ensemble/grow_trees.h"
#include "ensemble/importances.h"
#include "ensemble/oob_merge.h"
#include "ensemble/tree_seeds.h"
#include "tree/grow.h"

namespace velmoraine {

namespace {

// Evaluation rows per out-of-bag task.
constexpr std::size_t oob_chunk = 256;

using GrownClassTree = GrownTree<TrainingClassTree>;

ClassOobResults out_of_bag_results(const ClassData& data, const std::vector<GrownClassTree>& trees,
                                   std::vector<std::uint64_t> rows) {
    const std::size_t n_classes = data.n_classes;
    ClassOobResults oob;
    oob.decision_function.resize(rows.size() * n_classes);
    oob.counts.resize(rows.size());
    parallel_chunks(rows.size(), oob_chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::vector<float> sums((end - begin) * n_classes, 0.0f);
        std::vector<std::uint32_t> counts(end - begin, 0);
        for (const GrownClassTree& grown : trees) {
            const std::uint64_t* bits = grown.out_of_bag.data();
            for (std::size_t i = begin; i < end; ++i) {
                if (!left_out(bits, i)) {
                    continue;
                }
                const std::uint32_t leaf = training_class_leaf(grown.tree, data.codes, rows[i]);
                const std::span<const float> distribution = training_distribution(grown.tree, leaf);
                float* sum = sums.data() + (i - begin) * n_classes;
                for (std::size_t c = 0; c < n_classes; ++c) {
                    sum[c] += distribution[c];
                }
                ++counts[i - begin];
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t count = counts[i - begin];
            oob.counts[i] = count;
            const float* sum = sums.data() + (i - begin) * n_classes;
            float* out = oob.decision_function.data() + i * n_classes;
            for (std::size_t c = 0; c < n_classes; ++c) {
                out[c] = count != 0 ? sum[c] / static_cast<float>(count)
                                    : std::numeric_limits<float>::quiet_NaN();
            }
        }
    });
    oob.indices = std::move(rows);
    return oob;
}

std::optional<OobView> oob_view(const ClassifierForest& forest) {
    if (!forest.oob) {
        return std::nullopt;
    }
    return OobView{forest.oob->decision_function, forest.oob->counts};
}

}  // namespace

Result<ClassifierForest> fit_fixed(const ClassData& data, const std::vector<FeatureGroup>* groups,
                                   const Config& config, std::optional<std::uint64_t> oob_rows,
                                   std::optional<std::span<const std::uint64_t>> tracking_rows,
                                   ProgressCount* trees_done) {
    VLM_TRY(check_feature_count(data.codes.cols));
    const std::vector<std::uint64_t> seeds = tree_seeds(config);
    const bool with_oob = tracking_rows.has_value() || config.oob;
    std::vector<std::uint64_t> rows =
        evaluation_rows(data.codes.rows, config, oob_rows, tracking_rows);
    const std::optional<RowWeights> weights =
        data.sample_weight ? std::optional(prepare_weights(*data.sample_weight)) : std::nullopt;

    Result<std::vector<GrownClassTree>> grown =
        grow_trees<TrainingClassTree>(seeds, rows, [&](std::uint64_t seed) {
            auto tree = grow_class_tree(seed, data, config, groups, weights ? &*weights : nullptr);
            count_done(trees_done);
            return tree;
        });
    if (!grown) {
        return std::unexpected(std::move(grown).error());
    }

    ClassifierForest forest;
    forest.n_features = data.codes.cols;
    forest.n_classes = data.n_classes;
    for (const GrownClassTree& tree : *grown) {
        forest.tree_importances.add_tree(tree.importances);
    }
    forest.feature_importances = forest.tree_importances.normalised(forest.n_features);
    if (with_oob) {
        forest.oob = out_of_bag_results(data, *grown, std::move(rows));
    }
    forest.trees.resize(grown->size());
    parallel_for(grown->size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            forest.trees[i] = to_fitted((*grown)[i].tree, data.cutoff_values, data.cutoff_offsets);
        }
    });
    return forest;
}

Result<ClassifierForest> combined(const ClassifierForest& a, const ClassifierForest& b) {
    const bool same_rows =
        a.oob.has_value() == b.oob.has_value() && (!a.oob || a.oob->indices == b.oob->indices);
    if (a.n_features != b.n_features || a.n_classes != b.n_classes || !same_rows) {
        return fail("forests have incompatible class, feature, or OOB dimensions");
    }
    Result<std::optional<MergedOob>> merged = combined_oob(oob_view(a), oob_view(b), a.n_classes);
    if (!merged) {
        return std::unexpected(std::move(merged).error());
    }

    ClassifierForest forest;
    forest.n_features = a.n_features;
    forest.n_classes = a.n_classes;
    forest.trees.reserve(a.trees.size() + b.trees.size());
    forest.trees.insert(forest.trees.end(), a.trees.begin(), a.trees.end());
    forest.trees.insert(forest.trees.end(), b.trees.begin(), b.trees.end());
    combine_importances(a, b, forest);
    if (*merged) {
        forest.oob = ClassOobResults{std::move((*merged)->prediction), std::move((*merged)->counts),
                                     a.oob->indices};
    }
    return forest;
}

}  // namespace velmoraine
