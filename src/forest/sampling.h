// Row and feature sampling of a fit, and the uniform index sample behind the out-of-bag
// evaluation subset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

// Number of rows each tree samples from `n_rows`.
[[nodiscard]] std::uint64_t sample_size(std::uint64_t n_rows, const Config& config);

// Draws one tree's rows from its generator: independent draws with replacement, distinct
// rows without.
[[nodiscard]] RowSample sampled_rows_with_mask(std::size_t n_rows, const Config& config, Rng& rng,
                                               bool with_mask);

// All of [0, n_rows) ascending when amount >= n_rows (no generator touched); otherwise
// `amount` distinct indices drawn from stream `stream` of `seed` (or of a fresh seed).
[[nodiscard]] std::vector<std::uint64_t> uniform_sample_indices(std::uint64_t n_rows,
                                                                std::uint64_t amount,
                                                                std::optional<std::uint64_t> seed,
                                                                std::uint64_t stream);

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
