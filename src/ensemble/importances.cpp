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
