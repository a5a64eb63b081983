// Small encoded classification sets for the classification tests. Code k of every feature
// stands for the native value k, as in training_fixture.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "class_split/class_data.h"
#include "training_fixture.h"

namespace velmoraine::testing {

struct ClassSet {
    TrainingSet features;  // codes, cutoffs and native values; its targets are unused
    std::vector<std::uint32_t> labels;
    std::size_t n_classes = 0;

    [[nodiscard]] ClassData data() const {
        return ClassData{
            row_major_view(features.codes.data(), features.n_rows, features.n_features),
            labels,
            n_classes,
            features.cutoff_values,
            features.cutoff_offsets,
            std::nullopt,
            features.exact_features};
    }
    [[nodiscard]] MatrixView<float> values() const { return features.values(); }
    [[nodiscard]] std::size_t n_rows() const { return features.n_rows; }
};

inline ClassSet make_class_set(const std::vector<std::vector<std::uint32_t>>& columns,
                               const std::vector<std::uint64_t>& cutoff_counts,
                               std::vector<std::uint32_t> labels, std::size_t n_classes) {
    ClassSet set;
    set.features = make_set(columns, cutoff_counts, std::vector<float>(labels.size(), 0.0f));
    set.labels = std::move(labels);
    set.n_classes = n_classes;
    return set;
}

// Random codes; the class is decided by the first feature's third of its code range, so a
// forest can learn it, with `noise` in a thousand labels replaced at random.
inline ClassSet random_class_set(std::size_t n_rows,
                                 const std::vector<std::uint64_t>& cutoff_counts,
                                 std::size_t n_classes, std::uint64_t seed,
                                 std::uint64_t noise = 0) {
    Rng rng = Rng::from_seed(seed);
    std::vector<std::vector<std::uint32_t>> columns(cutoff_counts.size());
    for (std::size_t f = 0; f < columns.size(); ++f) {
        for (std::size_t r = 0; r < n_rows; ++r) {
            columns[f].push_back(static_cast<std::uint32_t>(rng.below(cutoff_counts[f])));
        }
    }
    std::vector<std::uint32_t> labels(n_rows);
    for (std::size_t r = 0; r < n_rows; ++r) {
        labels[r] = static_cast<std::uint32_t>(columns[0][r] * n_classes / cutoff_counts[0]);
        if (rng.below(1000) < noise) {
            labels[r] = static_cast<std::uint32_t>(rng.below(n_classes));
        }
    }
    return make_class_set(columns, cutoff_counts, std::move(labels), n_classes);
}

}  // namespace velmoraine::testing
