// Hand-built fitted trees and a literal evaluator for tests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "tree/tree.h"
#include "tree/tree_node.h"

namespace velmoraine::fixtures {

inline TreeNode leaf(float value) {
    return TreeNode{.value = value};
}

// A class tree's leaf whose distribution is block `block` of the tree's leaf values.
inline TreeNode leaf_block(std::uint32_t block) {
    TreeNode node;
    node.set_leaf_block(block);
    return node;
}

inline TreeNode split(std::uint32_t feature, float threshold, std::uint32_t left, float value,
                      bool equality = false) {
    return TreeNode{.threshold = std::bit_cast<std::uint32_t>(threshold),
                    .value = value,
                    .left = left,
                    .feature_word = feature | (equality ? TreeNode::equality_bit : 0u)};
}

// Root split on `feature` with two leaf children.
inline Tree stump(std::uint32_t feature, float threshold, float root_value, float left_value,
                  float right_value, bool equality = false) {
    return Tree{
        {split(feature, threshold, 1, root_value, equality), leaf(left_value), leaf(right_value)}};
}

// Values the random trees split at; random rows take these and the midpoints between them,
// so that both equality and "equal to threshold" routing are exercised often.
inline float grid_value(std::mt19937& gen, bool midpoints) {
    std::uniform_int_distribution<int> step(0, midpoints ? 16 : 8);
    const float value = static_cast<float>(step(gen)) * (midpoints ? 0.25f : 0.5f);
    return value - 1.0f;
}

// A tree grown by turning randomly chosen leaves into splits, children appended in pairs.
inline Tree random_tree(std::mt19937& gen, std::uint32_t n_features, std::size_t splits) {
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    std::uniform_int_distribution<std::uint32_t> feature(0, n_features - 1);
    std::bernoulli_distribution equality(0.3);
    std::vector<TreeNode> nodes{leaf(value(gen))};
    std::vector<std::uint32_t> open{0};
    for (std::size_t s = 0; s < splits; ++s) {
        std::uniform_int_distribution<std::size_t> pick(0, open.size() - 1);
        const std::size_t slot = pick(gen);
        const std::uint32_t index = open[slot];
        const auto left = static_cast<std::uint32_t>(nodes.size());
        nodes[index] =
            split(feature(gen), grid_value(gen, false), left, nodes[index].value, equality(gen));
        nodes.push_back(leaf(value(gen)));
        nodes.push_back(leaf(value(gen)));
        open[slot] = left;
        open.push_back(left + 1);
    }
    return Tree{std::move(nodes)};
}

// The same tree kept as node records rather than packed: a leaf's threshold, which no walk
// reads, is not 0, as a model file may have it.
inline Tree kept_as_records(const Tree& tree) {
    std::vector<TreeNode> nodes = tree.nodes.records();
    for (TreeNode& node : nodes) {
        if (node.is_leaf()) {
            node.threshold = 1;
            break;
        }
    }
    return Tree{std::move(nodes)};
}

inline std::vector<Tree> random_trees(std::mt19937& gen, std::size_t count,
                                      std::uint32_t n_features) {
    std::uniform_int_distribution<std::size_t> splits(0, 40);
    std::vector<Tree> trees;
    for (std::size_t t = 0; t < count; ++t) {
        trees.push_back(random_tree(gen, n_features, splits(gen)));
    }
    return trees;
}

// A row-major rows x cols matrix of grid values and midpoints.
inline std::vector<float> random_values(std::mt19937& gen, std::size_t rows, std::size_t cols) {
    std::vector<float> values(rows * cols);
    for (float& v : values) {
        v = grid_value(gen, true);
    }
    return values;
}

// Column-major copy of a row-major matrix.
inline std::vector<float> transposed(const std::vector<float>& values, std::size_t rows,
                                     std::size_t cols) {
    std::vector<float> out(values.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            out[c * rows + r] = values[r * cols + c];
        }
    }
    return out;
}

// The leaf reached by `row`, following the routing rules word for word.
inline std::uint32_t reference_leaf(const Tree& tree, const float* row) {
    std::uint32_t index = 0;
    while (!tree.nodes[index].is_leaf()) {
        const TreeNode node = tree.nodes[index];
        const float v = row[node.feature()];
        const float t = node.native_threshold();
        const bool left = node.is_equality() ? v == t : v <= t;
        index = left ? node.left : node.left + 1;
    }
    return index;
}

}  // namespace velmoraine::fixtures
