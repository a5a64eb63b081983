// Forest-wide feature importances from the trees' own vectors, shared by every forest kind.
//
// Example: trees with importances (2, 0) and (1, 1) sum to (3, 1), normalised to (0.75, 0.25).
// Combining a 10-tree forest with importance 0.2 and a 30-tree forest with 0.6 gives
// (0.2 * 10 + 0.6 * 30) / 40 = 0.5.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmoraine {

// Adds one tree's importances into the forest-wide sum.
void add_importances(std::span<float> total, std::span<const float> tree);

// Divides every entry by their sum (taken in feature order) when that sum is positive.
void normalise_importances(std::span<float> importances);

// Per position up to the shorter length, the tree-count-weighted mean of a and b.
[[nodiscard]] std::vector<float> weighted_importances(std::span<const float> a, std::size_t a_trees,
                                                      std::span<const float> b,
                                                      std::size_t b_trees);

}  // namespace velmoraine
