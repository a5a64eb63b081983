// The classifier forest kind of the shared fitting core (ensemble/fit_forest.h): n_classes
// values per row, a tree's out-of-bag values the reached leaf's class distribution.
#include "classification/classifier_forest.h"

#include <utility>

#include "classification/grow_class_tree.h"
#include "ensemble/fit_forest.h"
#include "tree/grow.h"

namespace velmoraine {

namespace {

struct ClassKind {
    using Data = ClassData;
    using Forest = ClassifierForest;
    using TrainingTree = TrainingClassTree;
    using OutputSum = float;  // class shares: at most the tree count

    static constexpr const char* incompatible =
        "forests have incompatible class, feature, or OOB dimensions";

    static Result<ClassGrowthResult> grow(std::uint64_t seed, const ClassData& data,
                                          const Config& config,
                                          const std::vector<FeatureGroup>* groups,
                                          const RowWeights* weights, const SpareWorkers*) {
        return grow_class_tree(seed, data, config, groups, weights);
    }
    static Forest empty(const ClassData& data) {
        Forest forest;
        forest.n_features = data.codes.cols;
        forest.n_classes = data.n_classes;
        return forest;
    }
    static Forest empty(const Forest& like) {
        Forest forest;
        forest.n_features = like.n_features;
        forest.n_classes = like.n_classes;
        return forest;
    }
    static std::size_t outputs(const Forest& forest) { return forest.n_classes; }
    static void add_outputs(const TrainingClassTree& tree, const MatrixView<std::uint32_t>& codes,
                            std::uint64_t row, float* sum) {
        const std::span<const float> distribution =
            training_distribution(tree, training_class_leaf(tree, codes, row));
        for (std::size_t c = 0; c < distribution.size(); ++c) {
            sum[c] += distribution[c];
        }
    }
    static ClassTree to_fitted(const TrainingClassTree& tree, std::span<const float> cutoff_values,
                               std::span<const std::uint64_t> cutoff_offsets) {
        return velmoraine::to_fitted(tree, cutoff_values, cutoff_offsets);
    }
    static const std::vector<float>& oob_values(const ClassOobResults& oob) {
        return oob.decision_function;
    }
    static ClassOobResults make_oob(std::vector<float> values, std::vector<std::uint32_t> counts,
                                    std::vector<std::uint64_t> indices) {
        return ClassOobResults{std::move(values), std::move(counts), std::move(indices)};
    }
    static bool same_dimensions(const Forest& a, const Forest& b) {
        return a.n_features == b.n_features && a.n_classes == b.n_classes;
    }
};

}  // namespace

Result<ClassifierForest> fit_fixed(const ClassData& data, const std::vector<FeatureGroup>* groups,
                                   const Config& config, std::optional<std::uint64_t> oob_rows,
                                   std::optional<std::span<const std::uint64_t>> tracking_rows,
                                   ProgressCount* trees_done) {
    VLM_TRY(check_feature_count(data.codes.cols));
    return fit_forest<ClassKind>(data, groups, config, oob_rows, tracking_rows, trees_done);
}

Result<ClassifierForest> combined(const ClassifierForest& a, const ClassifierForest& b) {
    return combine_forests<ClassKind>(a, b);
}

}  // namespace velmoraine
