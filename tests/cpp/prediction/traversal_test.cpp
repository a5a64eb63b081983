#include "prediction/traversal.h"

#include <gtest/gtest.h>

#include <vector>

#include "../support/trees.h"

namespace velmoraine {
namespace {

using fixtures::leaf;
using fixtures::split;

TEST(NextNode, OrderedGoesLeftUpToThresholdEqualityOnlyOnEqual) {
    struct Case {
        bool equality;
        float threshold;
        float value;
        std::uint32_t expected;  // left is 5, right 6
    };
    const Case cases[] = {
        {false, 2.0f, 1.0f, 5},  {false, 2.0f, 2.0f, 5},   {false, 2.0f, 2.5f, 6},
        {false, 0.0f, -0.0f, 5}, {false, -1.0f, -1.5f, 5}, {false, -1.0f, -0.5f, 6},
        {true, 2.0f, 2.0f, 5},   {true, 2.0f, 1.0f, 6},    {true, 2.0f, 3.0f, 6},
        {true, 0.0f, -0.0f, 5},  {true, -1.0f, -1.0f, 5},  {true, -1.0f, -2.0f, 6},
    };
    for (const Case& c : cases) {
        const TreeNode node = split(3, c.threshold, 5, 0.0f, c.equality);
        EXPECT_EQ(next_node(node, c.value), c.expected)
            << (c.equality ? "equality " : "ordered ") << c.threshold << " with " << c.value;
    }
}

TEST(LeafIndex, SameLeafThroughEitherRowReaderAndInStep) {
    // Root: feature 1 <= 0.5; left: feature 0 == 2.0; right: leaf.
    const std::vector<TreeNode> nodes = {split(1, 0.5f, 1, 0.0f), split(0, 2.0f, 3, 0.0f, true),
                                         leaf(3.0f), leaf(1.0f), leaf(2.0f)};
    struct Case {
        float f0;
        float f1;
        std::uint32_t expected;
    };
    const Case cases[] = {{2.0f, 0.5f, 3}, {2.5f, 0.0f, 4}, {2.0f, 0.75f, 2}};
    // All three rows walked in step, reaching their leaves at different depths.
    const float rows[3][2] = {{2.0f, 0.5f}, {2.5f, 0.0f}, {2.0f, 0.75f}};
    const ContiguousRow lanes[3] = {{rows[0]}, {rows[1]}, {rows[2]}};
    std::uint32_t leaves[3];
    leaf_indices<3>(nodes.data(), lanes, leaves);
    for (std::size_t l = 0; l < 3; ++l) {
        EXPECT_EQ(leaves[l], cases[l].expected) << "lane " << l;
    }
    for (const Case& c : cases) {
        const float row[] = {c.f0, c.f1};
        // The same row stored as one column of a column-major 3-row matrix.
        const float column_major[] = {c.f0, -7.0f, -7.0f, c.f1, -7.0f, -7.0f};
        EXPECT_EQ(leaf_index(nodes.data(), ContiguousRow{row}), c.expected);
        EXPECT_EQ(leaf_index(nodes.data(), StridedRow{column_major, 3}), c.expected);
    }
}

TEST(WithRows, ReadsTheSameValuesInAnyLayout) {
    const std::vector<float> values = {1, 2, 3, 4, 5, 6};  // 2 x 3, row-major
    const std::vector<float> column_major = fixtures::transposed(values, 2, 3);
    const MatrixView<float> views[] = {
        row_major_view(values.data(), 2, 3), MatrixView<float>{column_major.data(), 2, 3, 1, 2},
        MatrixView<float>{values.data() + 3, 2, 3, -3, 1},  // rows reversed
    };
    const float expected[][3] = {{1, 2, 3}, {4, 5, 6}};
    for (std::size_t v = 0; v < 3; ++v) {
        with_rows(views[v], [&](const auto& rows) {
            for (std::size_t r = 0; r < 2; ++r) {
                const std::size_t source = v == 2 ? 1 - r : r;
                for (std::uint32_t c = 0; c < 3; ++c) {
                    EXPECT_EQ(rows.row(r)[c], expected[source][c]) << "view " << v;
                }
            }
        });
    }
}

}  // namespace
}  // namespace velmoraine
