// Fitting the regression forest: trees grown in parallel and collected in seed order, then
// out-of-bag sums accumulated in tree order per evaluation row, so that the forest does not
// depend on the number of threads.
#include "forest/forest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/parallel.h"
#include "ensemble/evaluation_rows.h"
#include "ensemble/grow_trees.h"
#include "ensemble/importances.h"
#include "ensemble/oob_merge.h"
#include "ensemble/tree_seeds.h"
#include "tree/grow.h"

namespace velmoraine {

namespace {

// Evaluation rows per out-of-bag task; sums of one chunk stay on the stack.
constexpr std::size_t oob_chunk = 256;

using Grown = GrownTree<TrainingTree>;

OobResults out_of_bag_results(const EncodedData& data, const std::vector<Grown>& trees,
                              std::vector<std::uint64_t> rows) {
    OobResults oob;
    oob.prediction.resize(rows.size());
    oob.counts.resize(rows.size());
    parallel_chunks(rows.size(), oob_chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::array<float, oob_chunk> sums{};
        std::array<std::uint32_t, oob_chunk> counts{};
        for (const Grown& grown : trees) {
            const std::uint64_t* bits = grown.out_of_bag.data();
            for (std::size_t i = begin; i < end; ++i) {
                if (left_out(bits, i)) {
                    sums[i - begin] += training_tree_value(grown.tree, data.codes, rows[i]);
                    ++counts[i - begin];
                }
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t count = counts[i - begin];
            oob.counts[i] = count;
            oob.prediction[i] = count != 0 ? sums[i - begin] / static_cast<float>(count)
                                           : std::numeric_limits<float>::quiet_NaN();
        }
    });
    oob.indices = std::move(rows);
    return oob;
}

TreeImportances tree_importances(const std::vector<Grown>& trees) {
    TreeImportances importances;
    for (const Grown& grown : trees) {
        importances.add_tree(grown.importances);
    }
    return importances;
}

}  // namespace

Result<Forest> fit_fixed(const EncodedData& data, const std::vector<FeatureGroup>* groups,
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

    Result<std::vector<Grown>> grown =
        grow_trees<TrainingTree>(seeds, rows, [&](std::uint64_t seed) {
            auto tree = grow_tree(seed, data, config, groups, weights ? &*weights : nullptr);
            count_done(trees_done);
            return tree;
        });
    if (!grown) {
        return std::unexpected(std::move(grown).error());
    }

    Forest forest;
    forest.n_features = data.codes.cols;
    forest.tree_importances = tree_importances(*grown);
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

Result<std::vector<Forest>> fit_batch(const EncodedData& data,
                                      const std::vector<FeatureGroup>* groups,
                                      std::span<const Config> configs,
                                      std::optional<std::uint64_t> oob_rows,
                                      ProgressCount* trees_done) {
    return ordered_map<Forest>(configs.size(), [&](std::size_t i) {
        return fit_fixed(data, groups, configs[i], oob_rows, std::nullopt, trees_done);
    });
}

namespace {

std::optional<OobView> oob_view(const Forest& forest) {
    if (!forest.oob) {
        return std::nullopt;
    }
    return OobView{forest.oob->prediction, forest.oob->counts};
}

}  // namespace

Result<Forest> combined(const Forest& a, const Forest& b) {
    const bool same_rows =
        a.oob.has_value() == b.oob.has_value() && (!a.oob || a.oob->indices == b.oob->indices);
    if (a.n_features != b.n_features || !same_rows) {
        return fail("forests have incompatible feature or OOB dimensions");
    }
    Result<std::optional<MergedOob>> merged = combined_oob(oob_view(a), oob_view(b), 1);
    if (!merged) {
        return std::unexpected(std::move(merged).error());
    }

    Forest forest;
    forest.n_features = a.n_features;
    forest.trees.reserve(a.trees.size() + b.trees.size());
    forest.trees.insert(forest.trees.end(), a.trees.begin(), a.trees.end());
    forest.trees.insert(forest.trees.end(), b.trees.begin(), b.trees.end());

    combine_importances(a, b, forest);

    if (*merged) {
        forest.oob = OobResults{std::move((*merged)->prediction), std::move((*merged)->counts),
                                a.oob->indices};
    }
    return forest;
}

}  // namespace velmoraine
