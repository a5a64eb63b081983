// The node record shared by every tree: four 32-bit fields.
#pragma once

#include <bit>
#include <cstdint>

namespace velmoraine {

// threshold: the threshold code (training trees) or the bits of the native float threshold
// (fitted trees), 0 for a leaf. value: the node's prediction (a class tree keeps an unsigned
// leaf block index here instead). left: the left child, the right
// child being left + 1, 0 for a leaf. feature_word: all ones for a leaf, otherwise the feature
// index in the low 31 bits and the top bit set for an equality split.
struct TreeNode {
    std::uint32_t threshold = 0;
    float value = 0.0f;
    std::uint32_t left = 0;
    std::uint32_t feature_word = leaf_word;

    static constexpr std::uint32_t leaf_word = 0xFFFFFFFFu;
    static constexpr std::uint32_t equality_bit = 0x80000000u;
    static constexpr std::uint32_t feature_mask = 0x7FFFFFFFu;

    [[nodiscard]] bool is_leaf() const { return feature_word == leaf_word; }
    [[nodiscard]] bool is_equality() const { return (feature_word & equality_bit) != 0; }
    [[nodiscard]] std::uint32_t feature() const { return feature_word & feature_mask; }
    [[nodiscard]] float native_threshold() const { return std::bit_cast<float>(threshold); }

    // In a class tree the value field is an unsigned integer: a leaf's block index in the
    // tree's leaf_values, 0 for a split node. It is kept as the field's bits, never as a float.
    [[nodiscard]] std::uint32_t leaf_block() const { return std::bit_cast<std::uint32_t>(value); }
    void set_leaf_block(std::uint32_t block) { value = std::bit_cast<float>(block); }

    friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

static_assert(sizeof(TreeNode) == 16);

}  // namespace velmoraine
