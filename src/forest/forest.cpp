// The regression forest kind of the shared fitting core (ensemble/fit_forest.h): one value per
// row, a tree's out-of-bag value the reached leaf's value.
#include "forest/forest.h"

#include <utility>

#include "common/parallel.h"
#include "ensemble/fit_forest.h"
#include "tree/grow.h"

namespace velmoraine {

namespace {

struct RegressionKind {
    using Data = EncodedData;
    using Forest = velmoraine::Forest;
    using TrainingTree = velmoraine::TrainingTree;
    // Out-of-bag sums of tree values, in double as prediction's are.
    using OutputSum = double;

    static constexpr const char* incompatible =
        "forests have incompatible feature or OOB dimensions";

    static Result<GrowthResult> grow(std::uint64_t seed, const EncodedData& data,
                                     const Config& config, const std::vector<FeatureGroup>* groups,
                                     const RowWeights* weights, const SpareWorkers* spare) {
        return grow_tree(seed, data, config, groups, weights, spare);
    }
    static Forest empty(const EncodedData& data) {
        Forest forest;
        forest.n_features = data.codes.cols;
        return forest;
    }
    static Forest empty(const Forest& like) {
        Forest forest;
        forest.n_features = like.n_features;
        return forest;
    }
    static std::size_t outputs(const Forest&) { return 1; }
    static void add_outputs(const TrainingTree& tree, const MatrixView<std::uint32_t>& codes,
                            std::uint64_t row, double* sum) {
        *sum += training_tree_value(tree, codes, row);
    }
    static Tree to_fitted(const TrainingTree& tree, std::span<const float> cutoff_values,
                          std::span<const std::uint64_t> cutoff_offsets) {
        return velmoraine::to_fitted(tree, cutoff_values, cutoff_offsets);
    }
    static const std::vector<float>& oob_values(const OobResults& oob) { return oob.prediction; }
    static OobResults make_oob(std::vector<float> values, std::vector<std::uint32_t> counts,
                               std::vector<std::uint64_t> indices) {
        return OobResults{std::move(values), std::move(counts), std::move(indices)};
    }
    static bool same_dimensions(const Forest& a, const Forest& b) {
        return a.n_features == b.n_features;
    }
};

}  // namespace

Result<Forest> fit_fixed(const EncodedData& data, const std::vector<FeatureGroup>* groups,
                         const Config& config, std::optional<std::uint64_t> oob_rows,
                         std::optional<std::span<const std::uint64_t>> tracking_rows,
                         ProgressCount* trees_done) {
    VLM_TRY(check_feature_count(data.codes.cols));
    return fit_forest<RegressionKind>(data, groups, config, oob_rows, tracking_rows, trees_done);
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

Result<Forest> combined(const Forest& a, const Forest& b) {
    return combine_forests<RegressionKind>(a, b);
}

}  // namespace velmoraine
