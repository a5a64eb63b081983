#include "forest/sampling.h"

#include <algorithm>
#include <numeric>

#include "common/saturating.h"

namespace velmoraine {

std::uint64_t sample_size(std::uint64_t n_rows, const Config& config) {
    if (config.sample_rows) {
        return std::min(*config.sample_rows, n_rows);
    }
    std::uint64_t size = std::max<std::uint64_t>(
        truncate_to_u64(config.effective_fraction() * static_cast<float>(n_rows)), 1);
    if (config.bootstrap_max) {
        size = std::min(size, *config.bootstrap_max);
    }
    return std::min(size, n_rows);
}

RowSample sampled_rows_with_mask(std::size_t n_rows, const Config& config, Rng& rng,
                                 bool with_mask) {
    RowSample sample;
    const std::uint64_t size = sample_size(n_rows, config);
    if (config.replacement) {
        sample.rows.resize(size);
        for (auto& row : sample.rows) {
            row = static_cast<std::uint32_t>(rng.below(n_rows));
        }
    } else {
        IndexSampler<std::uint32_t> sampler;
        sampler.sample(rng, n_rows, size, sample.rows);
    }
    if (with_mask) {
        sample.in_bag.assign(n_rows, 0);
        for (const std::uint32_t row : sample.rows) {
            sample.in_bag[row] = 1;
        }
    }
    return sample;
}

std::vector<std::uint64_t> uniform_sample_indices(std::uint64_t n_rows, std::uint64_t amount,
                                                  std::optional<std::uint64_t> seed,
                                                  std::uint64_t stream) {
    std::vector<std::uint64_t> indices;
    if (amount >= n_rows) {
        indices.resize(n_rows);
        std::iota(indices.begin(), indices.end(), std::uint64_t{0});
        return indices;
    }
    Rng rng = Rng::from_stream(seed ? *seed : fresh_seed(), stream);
    IndexSampler<std::uint64_t> sampler;
    sampler.sample(rng, n_rows, amount, indices);
    return indices;
}

void sample_features(std::size_t n_features, const MaxFeatures& max_features,
                     const std::vector<FeatureGroup>* groups, Rng& rng, FeatureSampler& sampler,
                     std::vector<std::uint32_t>& out) {
    const std::size_t count = groups != nullptr ? groups->size() : n_features;
    const std::size_t amount = max_features.count(count);
    if (groups == nullptr) {
        sampler.indices.sample(rng, count, amount, out);
        return;
    }
    sampler.indices.sample(rng, count, amount, sampler.drawn);
    out.clear();
    for (const std::uint32_t group : sampler.drawn) {
        for (const std::size_t feature : (*groups)[group].features) {
            out.push_back(static_cast<std::uint32_t>(feature));
        }
    }
}

}  // namespace velmoraine
