// Hand-built fitted class trees for query tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "classification/class_tree.h"
#include "trees.h"

namespace velmoraine::fixtures {

// The shape of random_tree with a random class distribution (fractions of 0 to 3 counts per
// class) at every leaf, blocks numbered in node order.
inline ClassTree random_class_tree(std::mt19937& gen, std::uint32_t n_features,
                                   std::size_t n_classes, std::size_t splits) {
    ClassTree tree;
    tree.n_classes = n_classes;
    std::vector<TreeNode> nodes = random_tree(gen, n_features, splits).nodes.records();
    std::uniform_int_distribution<int> count(0, 3);
    for (TreeNode& node : nodes) {
        node.value = 0.0f;
        if (!node.is_leaf()) {
            continue;
        }
        node.set_leaf_block(static_cast<std::uint32_t>(tree.leaf_values.size() / n_classes));
        std::vector<float> block(n_classes);
        float total = 0.0f;
        for (float& v : block) {
            v = static_cast<float>(count(gen));
            total += v;
        }
        for (float v : block) {
            tree.leaf_values.push_back(total == 0.0f ? 1.0f / static_cast<float>(n_classes)
                                                     : v / total);
        }
    }
    tree.nodes = std::move(nodes);
    return tree;
}

// The leaf of a class tree reached by `row`, following the routing rules word for word.
inline std::uint32_t reference_leaf(const ClassTree& tree, const float* row) {
    return reference_leaf(Tree{tree.nodes}, row);
}

}  // namespace velmoraine::fixtures
