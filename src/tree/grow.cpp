#include "tree/grow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "forest/sampling.h"
#include "split/regression_split.h"
#include "split/rows.h"
#include "tree/grow_loop.h"
#include "tree/sample_copy.h"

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

// Mean target of rows[start, start + count), summed in row-list order in double precision:
// a float sum of 1,500 targets near 10^6 is off its mean by about a hundred.
float run_mean(const float* targets, const std::uint32_t* rows, std::size_t start,
               std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + count; ++i) {
        sum += targets[rows[i]];
    }
    return static_cast<float>(sum / static_cast<double>(count));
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

// Regression growth: the tolerance stop, run-mean leaves and the regression split search; a
// split node keeps the mean over its evaluation window.
class RegressionPolicy {
public:
    RegressionPolicy(const EncodedData& data, const Config& config,
                     const std::vector<FeatureGroup>* groups, std::span<const std::uint32_t> rows,
                     const SpareWorkers* spare)
        : data_(data),
          config_(config),
          groups_(groups),
          targets_(data.targets.data()),
          spread_(target_range(targets_, rows)) {
        scratch_.spare = spare;
    }

    [[nodiscard]] RankedLists& lists() { return scratch_.lists; }

    // True when the first `window` targets of the run all lie within tolerance of the first:
    // 10^-5 of the first target's size or of the tree's target spread, whichever is smaller,
    // plus 10^-8. Example: targets 1.0, 1.0000001 and 5.0 (spread 4) allow 10^-5 + 10^-8
    // around 1.0.
    [[nodiscard]] bool settled(const std::uint32_t* rows, std::size_t start,
                               std::size_t window) const {
        const float first = targets_[rows[start]];
        const float tolerance = std::min(std::fabs(first), spread_) * 1e-5f + 1e-8f;
        for (std::size_t i = start + 1; i < start + window; ++i) {
            if (std::fabs(targets_[rows[i]] - first) > tolerance) {
                return false;
            }
        }
        return true;
    }

    void leaf(TreeNode& node, const std::uint32_t* rows, std::size_t start,
              std::size_t count) const {
        node.value = run_mean(targets_, rows, start, count);
    }

    [[nodiscard]] std::optional<Split> search(std::span<std::uint32_t> rows, std::size_t start,
                                              std::size_t count, Rng& rng) {
        const NodeSplit found =
            find_regression_split(data_, config_, groups_, rows, start, count, rng, scratch_);
        window_mean_ = found.window_mean;
        return found.split;
    }

    // The window holds every row of the run unless the run exceeds it.
    void unsplit_leaf(TreeNode& node, const std::uint32_t* rows, std::size_t start,
                      std::size_t count) const {
        node.value = count > config_.max_node_samples ? run_mean(targets_, rows, start, count)
                                                      : window_mean_;
    }

    void split_node(TreeNode& node) const { node.value = window_mean_; }

private:
    const EncodedData& data_;
    const Config& config_;
    const std::vector<FeatureGroup>* groups_;
    const float* targets_;
    float spread_;
    float window_mean_ = 0.0f;
    SplitScratch scratch_;
};

}  // namespace

Result<GrowthResult> grow_rows(std::span<std::uint32_t> rows, Rng& rng, const EncodedData& data,
                               const Config& config, const std::vector<FeatureGroup>* groups,
                               const SpareWorkers* spare) {
    VLM_TRY(check_feature_count(data.codes.cols));
    GrowthResult result;
    result.importances.assign(data.codes.cols, 0.0f);
    RegressionPolicy policy(data, config, groups, rows, spare);
    VLM_TRY(grow_nodes(policy, data, config, rows, rng, result.tree.nodes, result.importances));
    return result;
}

Result<GrowthResult> grow_tree(std::uint64_t seed, const EncodedData& data, const Config& config,
                               const std::vector<FeatureGroup>* groups, const RowWeights* weights,
                               const SpareWorkers* spare) {
    VLM_TRY(check_feature_count(data.codes.cols));
    return grow_seeded(seed, data.codes.rows, config, weights,
                       [&](std::span<std::uint32_t> rows, Rng& rng) -> Result<GrowthResult> {
                           if (!sample_copy_pays(data.codes.rows, rows.size(), data.codes.cols)) {
                               return grow_rows(rows, rng, data, config, groups, spare);
                           }
                           const SampleCodes codes = copy_sample_codes(data.codes, rows);
                           const std::vector<float> targets =
                               copy_sample_values(data.targets, rows);
                           EncodedData sample = data;
                           sample.codes = codes.view;
                           sample.targets = targets;
                           number_sample_rows(rows);
                           return grow_rows(rows, rng, sample, config, groups, spare);
                       });
}

}  // namespace velmoraine
