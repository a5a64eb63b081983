#include "ensemble/importances.h"

#include <algorithm>

namespace velmoraine {

void add_importances(std::span<float> total, std::span<const float> tree) {
    for (std::size_t f = 0; f < total.size(); ++f) {
        total[f] += tree[f];
    }
}

void normalise_importances(std::span<float> importances) {
    float total = 0.0f;
    for (const float value : importances) {
        total += value;
    }
    if (total > 0.0f) {
        for (float& value : importances) {
            value /= total;
        }
    }
}

void TreeImportances::add_tree(std::span<const float> importances) {
    for (std::size_t f = 0; f < importances.size(); ++f) {
        if (importances[f] != 0.0f) {
            features.push_back(static_cast<std::uint32_t>(f));
            values.push_back(importances[f]);
        }
    }
    offsets.push_back(features.size());
}

void TreeImportances::append(const TreeImportances& other) {
    const std::uint64_t base = features.size();
    features.insert(features.end(), other.features.begin(), other.features.end());
    values.insert(values.end(), other.values.begin(), other.values.end());
    for (std::size_t t = 1; t < other.offsets.size(); ++t) {
        offsets.push_back(base + other.offsets[t]);
    }
}

std::vector<float> TreeImportances::normalised(std::size_t n_features) const {
    std::vector<float> total(n_features, 0.0f);
    for (std::size_t i = 0; i < features.size(); ++i) {
        total[features[i]] += values[i];
    }
    normalise_importances(total);
    return total;
}

std::vector<float> weighted_importances(std::span<const float> a, std::size_t a_trees,
                                        std::span<const float> b, std::size_t b_trees) {
    const auto a_weight = static_cast<float>(a_trees);
    const auto b_weight = static_cast<float>(b_trees);
    const auto all_trees = static_cast<float>(a_trees + b_trees);
    std::vector<float> out(std::min(a.size(), b.size()));
    for (std::size_t f = 0; f < out.size(); ++f) {
        out[f] = (a[f] * a_weight + b[f] * b_weight) / all_trees;
    }
    return out;
}

}  // namespace velmoraine
