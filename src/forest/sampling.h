// Row and feature sampling of a fit; the uniform index sample behind the out-of-bag
// evaluation subset comes with the index sampler (common/index_sample.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/index_sample.h"
#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"

namespace velmoraine {

// One tree's row sample in draw order, and, when asked for, one in-bag flag per row.
struct RowSample {
    std::vector<std::uint32_t> rows;
    std::vector<std::uint8_t> in_bag;
};

// Sampling weights of a fit, prepared once and shared by its trees. A row is drawn with
// probability proportional to its weight: with replacement through an alias table (one column
// draw and one coin per row), without replacement by exponential keys (each row of weight w
// gets the key E / w for an exponential E, and the rows of the smallest keys are drawn, in key
// order), which draws row after row in proportion to the weights of the rows not yet drawn.
// Rows of weight zero are never drawn.
struct RowWeights {
    std::span<const double> weights;
    std::vector<double> accept;        // per column: probability of keeping the column's row
    std::vector<std::uint32_t> alias;  // per column: the row drawn otherwise
    std::size_t positive = 0;          // rows of positive weight
};

// Fails unless there is one finite, non-negative weight per row and not all are zero.
[[nodiscard]] Status check_sample_weights(std::span<const double> weights, std::size_t n_rows);

// The alias table of checked weights (Vose's method).
[[nodiscard]] RowWeights prepare_weights(std::span<const double> weights);

// Number of rows each tree samples from `n_rows`.
[[nodiscard]] std::uint64_t sample_size(std::uint64_t n_rows, const Config& config);

// Draws one tree's rows from its generator: independent draws with replacement, distinct
// rows without; in proportion to `weights` when given (without replacement then at most the
// rows of positive weight).
[[nodiscard]] RowSample sampled_rows_with_mask(std::size_t n_rows, const Config& config, Rng& rng,
                                               bool with_mask, const RowWeights* weights = nullptr);

// Reusable buffers of per-node feature sampling.
struct FeatureSampler {
    IndexSampler<std::uint32_t> indices;
    std::vector<std::uint32_t> drawn;
};

// Replaces `out` with the features one node considers: drawn features, or the features of
// drawn groups (group after group in draw order) when `groups` is given. n_features > 0.
void sample_features(std::size_t n_features, const MaxFeatures& max_features,
                     const std::vector<FeatureGroup>* groups, Rng& rng, FeatureSampler& sampler,
                     std::vector<std::uint32_t>& out);

}  // namespace velmoraine
