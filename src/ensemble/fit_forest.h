// Fitting and combining a forest of either kind: trees grown in parallel and collected in seed
// order, then out-of-bag sums accumulated in tree order per evaluation row, so that the forest
// does not depend on the number of threads.
//
// A forest kind names its types and the few steps that differ (all static):
//   Data, Forest, TrainingTree              the training inputs, the fitted forest, a grown tree
//   grow(seed, data, config, groups, weights, spare)   one tree's growth result; `spare`
//                                           tells the fit's idle workers
//   empty(data) / empty(forest)             a forest without trees of these dimensions
//   outputs(forest)                         values per row: 1, or the class count
//   OutputSum                               the type of the out-of-bag sums
//   add_outputs(tree, codes, row, sum)      adds the leaf's values for a training row to `sum`
//   to_fitted(tree, cutoff_values, cutoff_offsets)
//   oob_values(oob), make_oob(values, counts, indices)
//   same_dimensions(a, b), incompatible     combined's check and its failure message
// Example: with 2 outputs, a row left out by trees with leaves (0.5, 0.5) and (1, 0) gets the
// out-of-bag values (0.75, 0.25) and the count 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/parallel.h"
#include "common/progress.h"
#include "common/spare_workers.h"
#include "ensemble/evaluation_rows.h"
#include "ensemble/grow_trees.h"
#include "ensemble/importances.h"
#include "ensemble/oob_merge.h"
#include "ensemble/tree_seeds.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "forest/sampling.h"

namespace velmoraine {

// Evaluation rows per out-of-bag task.
inline constexpr std::size_t oob_chunk = 256;

// Per evaluation row, the mean of the values of the trees that left it out (NaN where none
// did), `outputs` values per row, and the count of those trees.
template <class Kind>
void out_of_bag_means(const typename Kind::Data& data,
                      const std::vector<GrownTree<typename Kind::TrainingTree>>& trees,
                      std::span<const std::uint64_t> rows, std::size_t outputs,
                      std::vector<float>& means, std::vector<std::uint32_t>& counts) {
    means.resize(rows.size() * outputs);
    counts.resize(rows.size());
    parallel_chunks(rows.size(), oob_chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
        using Sum = typename Kind::OutputSum;
        std::vector<Sum> sums((end - begin) * outputs, Sum{0});
        std::vector<std::uint32_t> chunk_counts(end - begin, 0);
        for (const auto& grown : trees) {
            const std::uint64_t* bits = grown.out_of_bag.data();
            for (std::size_t i = begin; i < end; ++i) {
                if (left_out(bits, i)) {
                    Kind::add_outputs(grown.tree, data.codes, rows[i],
                                      sums.data() + (i - begin) * outputs);
                    ++chunk_counts[i - begin];
                }
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t count = chunk_counts[i - begin];
            counts[i] = count;
            const Sum* sum = sums.data() + (i - begin) * outputs;
            float* out = means.data() + i * outputs;
            for (std::size_t c = 0; c < outputs; ++c) {
                out[c] = count != 0 ? static_cast<float>(sum[c] / static_cast<Sum>(count))
                                    : std::numeric_limits<float>::quiet_NaN();
            }
        }
    });
}

// Fits all trees of checked data and a checked configuration. `tracking_rows`, when given
// (only with config.oob), are the out-of-bag evaluation rows; otherwise, with oob, they are
// drawn from stream 3 of the seed. `trees_done`, when given, counts each tree as it is grown.
template <class Kind>
[[nodiscard]] Result<typename Kind::Forest> fit_forest(
    const typename Kind::Data& data, const std::vector<FeatureGroup>* groups, const Config& config,
    std::optional<std::uint64_t> oob_rows,
    std::optional<std::span<const std::uint64_t>> tracking_rows, ProgressCount* trees_done) {
    using TrainingTree = typename Kind::TrainingTree;
    const std::vector<std::uint64_t> seeds = tree_seeds(config);
    const bool with_oob = tracking_rows.has_value() || config.oob;
    std::vector<std::uint64_t> rows =
        evaluation_rows(data.codes.rows, config, oob_rows, tracking_rows);
    const std::optional<RowWeights> weights =
        data.sample_weight ? std::optional(prepare_weights(*data.sample_weight)) : std::nullopt;

    SpareWorkers spare(worker_count(), seeds.size());
    VLM_ASSIGN_OR_RETURN(std::vector<GrownTree<TrainingTree>> grown,
                         grow_trees<TrainingTree>(seeds, rows, [&](std::uint64_t seed) {
                             auto tree = Kind::grow(seed, data, config, groups,
                                                    weights ? &*weights : nullptr, &spare);
                             spare.tree_done();
                             count_done(trees_done);
                             return tree;
                         }));

    typename Kind::Forest forest = Kind::empty(data);
    for (const auto& tree : grown) {
        forest.tree_importances.add_tree(tree.importances);
    }
    forest.feature_importances = forest.tree_importances.normalised(forest.n_features);
    if (with_oob) {
        std::vector<float> means;
        std::vector<std::uint32_t> counts;
        out_of_bag_means<Kind>(data, grown, rows, Kind::outputs(forest), means, counts);
        forest.oob = Kind::make_oob(std::move(means), std::move(counts), std::move(rows));
    }
    forest.trees.resize(grown.size());
    parallel_for(grown.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            forest.trees[i] =
                Kind::to_fitted(grown[i].tree, data.cutoff_values, data.cutoff_offsets);
        }
    });
    return forest;
}

// a's trees then b's, importances as combine_importances takes them, out-of-bag results merged
// with the kind's outputs per row; the evaluation rows are a's.
template <class Kind>
[[nodiscard]] Result<typename Kind::Forest> combine_forests(const typename Kind::Forest& a,
                                                            const typename Kind::Forest& b) {
    const bool same_rows =
        a.oob.has_value() == b.oob.has_value() && (!a.oob || a.oob->indices == b.oob->indices);
    if (!Kind::same_dimensions(a, b) || !same_rows) {
        return fail(Kind::incompatible);
    }
    const auto view = [](const typename Kind::Forest& forest) -> std::optional<OobView> {
        if (!forest.oob) {
            return std::nullopt;
        }
        return OobView{Kind::oob_values(*forest.oob), forest.oob->counts};
    };
    // Bound in place: moving the optional out trips a false uninitialised warning of GCC 12.
    VLM_ASSIGN_OR_RETURN(std::optional<MergedOob> && merged,
                         combined_oob(view(a), view(b), Kind::outputs(a)));

    typename Kind::Forest forest = Kind::empty(a);
    forest.trees.reserve(a.trees.size() + b.trees.size());
    forest.trees.insert(forest.trees.end(), a.trees.begin(), a.trees.end());
    forest.trees.insert(forest.trees.end(), b.trees.begin(), b.trees.end());
    combine_importances(a, b, forest);
    if (merged) {
        forest.oob = Kind::make_oob(std::move(merged->prediction), std::move(merged->counts),
                                    a.oob->indices);
    }
    return forest;
}

}  // namespace velmoraine
