// The nodes of a fitted tree as a forest keeps them: in the prediction kernel's packed layout,
// 12 bytes a node, which is then the tree's only copy of its nodes.
//
// A packed node is one 64-bit word and one 32-bit value field. The word's low half holds the
// bits of the native float threshold; its high half packs, from the lowest bit, the feature
// index (feature_bits wide, the width of the tree's largest split feature), the equality flag
// and the left child's index. A leaf points to itself (left = its own index) with an infinite
// threshold, so that a step from a leaf stays at the leaf: a walk may take more steps than a
// row needs without changing its leaf. The value field is the node's value as bits (a class
// leaf's block index). Node indices are those of the node list the tree was made from.
// Example, 2 features (feature_bits 1): the split "feature 1 <= 0.5, left child 1" is the
// threshold 0x3F000000 with the high half (1 << 2) | (0 << 1) | 1 = 5; its leaf 1 has 1 << 2.
//
// A list that the word cannot hold (a left child index or a feature too wide for the 32 bits),
// or that is not laid out as a fitted tree is (children after their parent and inside the
// list; leaves with threshold and left 0), is kept as it is, 16 bytes a node, so that every
// list reads back exactly as it was given, a damaged one from a file included.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "common/huge_pages.h"
#include "tree/tree_node.h"

namespace velmoraine {

class FittedNodes {
public:
    // Reads one node of the list by value; the list is immutable.
    class Iterator {
    public:
        using value_type = TreeNode;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        Iterator() = default;
        Iterator(const FittedNodes* nodes, std::size_t index) : nodes_(nodes), index_(index) {}
        const TreeNode operator*() const { return (*nodes_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.index_ == b.index_;
        }

    private:
        const FittedNodes* nodes_ = nullptr;
        std::size_t index_ = 0;
    };

    FittedNodes() = default;
    // Implicit, as a node list is what a tree is made of: Tree{{split, leaf, leaf}}.
    FittedNodes(std::vector<TreeNode> nodes);  // NOLINT(google-explicit-constructor)
    FittedNodes(std::initializer_list<TreeNode> nodes)
        : FittedNodes(std::vector<TreeNode>(nodes)) {}
    // The nodes of a list that the caller keeps, such as a buffer reused from tree to tree.
    explicit FittedNodes(std::span<const TreeNode> nodes);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Node i as the record it was made from; a const value, so that no one writes to a copy
    // believing it the node.
    [[nodiscard]] const TreeNode operator[](std::size_t i) const {
        return packed() ? packed_node(i) : plain_[i];
    }

    // visit(i, node i) for every node in order, without asking for each node how it is kept.
    template <class Visit>
    void for_each_node(Visit&& visit) const {
        if (!packed()) {
            for (std::size_t i = 0; i < size_; ++i) {
                visit(i, plain_[i]);
            }
            return;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            visit(i, packed_node(i));
        }
    }

    [[nodiscard]] Iterator begin() const { return {this, 0}; }
    [[nodiscard]] Iterator end() const { return {this, size_}; }

    // The node list as records, 16 bytes a node.
    [[nodiscard]] std::vector<TreeNode> records() const;

    // Whether the nodes are in the packed layout; else plain_nodes() holds them.
    [[nodiscard]] bool packed() const { return !words_.empty(); }
    // The packed words and value fields, null when not packed().
    [[nodiscard]] const std::uint64_t* packed_words() const { return words_.data(); }
    [[nodiscard]] const std::uint32_t* value_fields() const { return fields_.data(); }
    // Bits of the feature index in the packed words.
    [[nodiscard]] std::uint32_t feature_bits() const { return feature_bits_; }
    // The records, null when packed().
    [[nodiscard]] const TreeNode* plain_nodes() const { return packed() ? nullptr : plain_.data(); }
    // Whether any split is an equality split.
    [[nodiscard]] bool equality_splits() const { return equality_splits_; }

    // The bits of node i's value field.
    [[nodiscard]] std::uint32_t value_bits(std::size_t i) const {
        return packed() ? fields_[i] : std::bit_cast<std::uint32_t>(plain_[i].value);
    }

    friend bool operator==(const FittedNodes&, const FittedNodes&) = default;

private:
    // Packs `nodes` when the words hold them; false, with nothing packed, when they do not.
    bool pack(std::span<const TreeNode> nodes);

    // Without a branch on the node's kind: leaves and splits alternate at random.
    [[nodiscard]] TreeNode packed_node(std::size_t i) const {
        const std::uint64_t word = words_[i];
        const auto high = static_cast<std::uint32_t>(word >> 32);
        const std::uint32_t left = high >> (feature_bits_ + 1);
        const bool split = left != i;
        const std::uint32_t feature =
            (high & ((1u << feature_bits_) - 1u)) | (((high >> feature_bits_) & 1u) << 31);
        TreeNode node;
        node.threshold = split ? static_cast<std::uint32_t>(word) : 0u;
        node.value = std::bit_cast<float>(fields_[i]);
        node.left = split ? left : 0u;
        node.feature_word = split ? feature : TreeNode::leaf_word;
        return node;
    }

    std::size_t size_ = 0;
    // A large forest's words are read at random by every core.
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> words_;
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> fields_;
    std::vector<TreeNode> plain_;
    std::uint32_t feature_bits_ = 0;
    bool equality_splits_ = false;
};

// Bits that hold every feature index of `nodes`' splits; 0 when none exceeds 0.
[[nodiscard]] std::uint32_t feature_bits_of(const std::vector<TreeNode>& nodes);

// Whether a tree of `node_count` nodes fits words with `feature_bits` feature bits.
[[nodiscard]] bool packable(std::size_t node_count, std::uint32_t feature_bits);

}  // namespace velmoraine
