// Forest-wide feature importances from the trees' own vectors, shared by every forest kind.
//
// Example: trees with importances (2, 0) and (1, 1) sum to (3, 1), normalised to (0.75, 0.25).
// Combining a 10-tree forest with importance 0.2 and a 30-tree forest with 0.6 gives
// (0.2 * 10 + 0.6 * 30) / 40 = 0.5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmoraine {

// Each tree's importances, as a fit grew them, in forest order: the features of nonzero
// importance of every tree, ascending. A fitted forest keeps them so that forests fitted as
// consecutive ranges of one tree sequence combine to the importances of the whole, summed
// tree after tree as the fit sums them (adding the zeros left out changes no sum).
struct TreeImportances {
    std::vector<std::uint64_t> offsets{0};  // tree t's entries are [offsets[t], offsets[t + 1])
    std::vector<std::uint32_t> features;
    std::vector<float> values;

    [[nodiscard]] std::size_t tree_count() const { return offsets.size() - 1; }

    // Appends one tree's dense importance vector.
    void add_tree(std::span<const float> importances);

    // Appends every tree of `other`, after this one's.
    void append(const TreeImportances& other);

    // The trees' importances summed in tree order, then normalised.
    [[nodiscard]] std::vector<float> normalised(std::size_t n_features) const;
};

// Adds one tree's importances into the forest-wide sum.
void add_importances(std::span<float> total, std::span<const float> tree);

// Divides every entry by their sum (taken in feature order) when that sum is positive.
void normalise_importances(std::span<float> importances);

// Per position up to the shorter length, the tree-count-weighted mean of a and b.
[[nodiscard]] std::vector<float> weighted_importances(std::span<const float> a, std::size_t a_trees,
                                                      std::span<const float> b,
                                                      std::size_t b_trees);

// The importances of a forest combined from a's trees then b's (`out` holds n_features and
// the trees): every tree's own importances summed in order when both forests kept them, as one
// fit of all the trees gives; otherwise the tree-count-weighted mean of the two.
template <class ForestType>
void combine_importances(const ForestType& a, const ForestType& b, ForestType& out) {
    if (a.tree_importances.tree_count() == a.trees.size() &&
        b.tree_importances.tree_count() == b.trees.size()) {
        out.tree_importances = a.tree_importances;
        out.tree_importances.append(b.tree_importances);
        out.feature_importances = out.tree_importances.normalised(out.n_features);
        return;
    }
    out.feature_importances = weighted_importances(a.feature_importances, a.trees.size(),
                                                   b.feature_importances, b.trees.size());
}

}  // namespace velmoraine
