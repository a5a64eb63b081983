#include "forest/sampling.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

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

Status check_sample_weights(std::span<const double> weights, std::size_t n_rows) {
    if (weights.size() != n_rows) {
        return fail("sample_weight must have one weight per row");
    }
    const bool valid = std::all_of(weights.begin(), weights.end(),
                                   [](double w) { return std::isfinite(w) && w >= 0.0; });
    if (!valid) {
        return fail("sample weights must all be finite and non-negative");
    }
    if (std::none_of(weights.begin(), weights.end(), [](double w) { return w > 0.0; })) {
        return fail("sample weights must not all be zero");
    }
    return {};
}

RowWeights prepare_weights(std::span<const double> weights) {
    const std::size_t n = weights.size();
    RowWeights out{weights, std::vector<double>(n, 0.0), std::vector<std::uint32_t>(n, 0), 0};
    double total = 0.0;
    for (const double w : weights) {
        total += w;
        out.positive += w > 0.0 ? 1 : 0;
    }
    // Scaled so that the mean is 1: a column below 1 keeps its row with that probability and
    // otherwise takes a row from a column above 1, which gives up the difference.
    std::vector<double> scaled(n);
    std::vector<std::uint32_t> small;
    std::vector<std::uint32_t> large;
    for (std::size_t i = 0; i < n; ++i) {
        scaled[i] = weights[i] / total * static_cast<double>(n);
        (scaled[i] < 1.0 ? small : large).push_back(static_cast<std::uint32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
        const std::uint32_t low = small.back();
        small.pop_back();
        const std::uint32_t high = large.back();
        out.accept[low] = scaled[low];
        out.alias[low] = high;
        scaled[high] -= 1.0 - scaled[low];
        if (scaled[high] < 1.0) {
            large.pop_back();
            small.push_back(high);
        }
    }
    // What is left is 1 up to rounding; a zero weight left over by rounding keeps no chance.
    const auto first_positive = static_cast<std::uint32_t>(
        std::find_if(weights.begin(), weights.end(), [](double w) { return w > 0.0; }) -
        weights.begin());
    for (const auto& rest : {small, large}) {
        for (const std::uint32_t i : rest) {
            out.accept[i] = weights[i] > 0.0 ? 1.0 : 0.0;
            out.alias[i] = first_positive;
        }
    }
    return out;
}

namespace {

// Uniform double in [0, 1) from the top 53 bits of a draw.
double unit_draw(Rng& rng) {
    return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

void weighted_with_replacement(const RowWeights& weights, Rng& rng,
                               std::vector<std::uint32_t>& rows) {
    const std::size_t n = weights.accept.size();
    for (auto& row : rows) {
        const auto column = static_cast<std::uint32_t>(rng.below(n));
        row = unit_draw(rng) < weights.accept[column] ? column : weights.alias[column];
    }
}

void weighted_without_replacement(const RowWeights& weights, Rng& rng, std::size_t size,
                                  std::vector<std::uint32_t>& rows) {
    std::vector<std::pair<double, std::uint32_t>> keys;
    keys.reserve(weights.positive);
    for (std::size_t i = 0; i < weights.weights.size(); ++i) {
        if (const double w = weights.weights[i]; w > 0.0) {
            // 1 - u lies in (0, 1], so the exponential draw is finite.
            keys.emplace_back(-std::log1p(-unit_draw(rng)) / w, static_cast<std::uint32_t>(i));
        }
    }
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(size);
    std::nth_element(keys.begin(), end, keys.end());
    std::sort(keys.begin(), end);
    rows.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        rows[i] = keys[i].second;
    }
}

}  // namespace

RowSample sampled_rows_with_mask(std::size_t n_rows, const Config& config, Rng& rng, bool with_mask,
                                 const RowWeights* weights) {
    RowSample sample;
    std::uint64_t size = sample_size(n_rows, config);
    if (weights != nullptr && config.replacement) {
        sample.rows.resize(size);
        weighted_with_replacement(*weights, rng, sample.rows);
    } else if (weights != nullptr) {
        size = std::min<std::uint64_t>(size, weights->positive);
        weighted_without_replacement(*weights, rng, size, sample.rows);
    } else if (config.replacement) {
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
