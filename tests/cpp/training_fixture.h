// Small encoded training sets for the training tests. Code k of every feature stands for the
// native value k: c(f, 0) = 0 and c(f, k + 1) = k, so an ordered split at code t gets the
// threshold t - 1 and an equality split at code t the threshold t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"

namespace velmoraine::testing {

struct TrainingSet {
    std::size_t n_rows = 0;
    std::size_t n_features = 0;
    std::vector<std::uint32_t> codes;  // row-major
    std::vector<float> targets;
    std::vector<float> cutoff_values;
    std::vector<std::uint64_t> cutoff_offsets;
    std::vector<float> native;             // the native value of every code, row-major
    std::span<const bool> exact_features;  // empty: every feature's codes exact

    [[nodiscard]] EncodedData data() const {
        return EncodedData{row_major_view(codes.data(), n_rows, n_features),
                           targets,
                           cutoff_values,
                           cutoff_offsets,
                           std::nullopt,
                           exact_features};
    }
    [[nodiscard]] MatrixView<float> values() const {
        return row_major_view(native.data(), n_rows, n_features);
    }
};

// One column of codes per feature, with that feature's cutoff count.
inline TrainingSet make_set(const std::vector<std::vector<std::uint32_t>>& columns,
                            const std::vector<std::uint64_t>& cutoff_counts,
                            std::vector<float> targets) {
    TrainingSet set;
    set.n_features = columns.size();
    set.n_rows = targets.size();
    set.targets = std::move(targets);
    set.codes.resize(set.n_rows * set.n_features);
    set.native.resize(set.codes.size());
    for (std::size_t f = 0; f < set.n_features; ++f) {
        for (std::size_t r = 0; r < set.n_rows; ++r) {
            set.codes[r * set.n_features + f] = columns[f][r];
            set.native[r * set.n_features + f] = static_cast<float>(columns[f][r]);
        }
    }
    set.cutoff_offsets.push_back(0);
    for (const std::uint64_t count : cutoff_counts) {
        set.cutoff_values.push_back(0.0f);
        for (std::uint64_t k = 1; k < count; ++k) {
            set.cutoff_values.push_back(static_cast<float>(k - 1));
        }
        set.cutoff_offsets.push_back(set.cutoff_values.size());
    }
    return set;
}

// Random codes; the target depends on the first two features plus noise.
inline TrainingSet random_set(std::size_t n_rows, const std::vector<std::uint64_t>& cutoff_counts,
                              std::uint64_t seed) {
    Rng rng = Rng::from_seed(seed);
    std::vector<std::vector<std::uint32_t>> columns(cutoff_counts.size());
    for (std::size_t f = 0; f < columns.size(); ++f) {
        for (std::size_t r = 0; r < n_rows; ++r) {
            columns[f].push_back(static_cast<std::uint32_t>(rng.below(cutoff_counts[f])));
        }
    }
    std::vector<float> targets(n_rows);
    for (std::size_t r = 0; r < n_rows; ++r) {
        const float a = static_cast<float>(columns[0][r]);
        const float b = columns.size() > 1 ? static_cast<float>(columns[1][r]) : 0.0f;
        targets[r] = 2.0f * a - b + static_cast<float>(rng.below(1000)) / 1000.0f;
    }
    return make_set(columns, cutoff_counts, std::move(targets));
}

// One deterministic tree over all rows, every feature considered, no shrinkage.
inline Config plain_config() {
    Config config;
    config.n_trees = 1;
    config.min_node_size = 2;
    config.max_node_samples = 1u << 20;
    config.cutoff_divisor = 10.0f;
    config.seed = 7;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{1.0f}};
    return config;
}

}  // namespace velmoraine::testing
