#include "prediction/tree_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/trees.h"
#include "common/simd.h"

namespace velmoraine {
namespace {

using fixtures::reference_leaf;

// A chain whose left children are leaves: depth `depth`, so that rows finish at very different
// steps and lanes take new rows at different times.
Tree chain(std::size_t depth, std::uint32_t n_features) {
    std::vector<TreeNode> nodes{fixtures::leaf(0.0f)};
    for (std::size_t d = 0; d < depth; ++d) {
        const auto left = static_cast<std::uint32_t>(nodes.size());
        const std::size_t parent = d == 0 ? 0 : left - 1;
        nodes[parent] =
            fixtures::split(static_cast<std::uint32_t>(d % n_features),
                            static_cast<float>(d % 4) * 0.5f - 1.0f, left, 0.0f, d % 3 == 2);
        nodes.push_back(fixtures::leaf(0.0f));
        nodes.push_back(fixtures::leaf(0.0f));
    }
    return Tree{std::move(nodes)};
}

struct Layout {
    const char* name;
    bool column_major;
    bool reversed;  // rows read from the last one backwards (negative row stride)
};

// walk_block and the portable walk give every row the leaf of a literal walk, for block
// sizes around the lane widths, in every layout, for single leaves, chains and random trees.
TEST(WalkBlockTest, EveryRowGetsItsLeaf) {
    constexpr std::size_t cols = 5;
    constexpr std::size_t max_rows = 1000;
    std::mt19937 gen(31);
    std::vector<Tree> trees = fixtures::random_trees(gen, 12, cols);
    trees.push_back(Tree{{fixtures::leaf(1.0f)}});
    trees.push_back(chain(40, cols));
    trees.push_back(fixtures::random_tree(gen, cols, 3000));
    const std::vector<float> values = fixtures::random_values(gen, max_rows, cols);
    const std::vector<float> column_major = fixtures::transposed(values, max_rows, cols);
    const Layout layouts[] = {
        {"row-major", false, false},
        {"column-major", true, false},
        {"row-major reversed", false, true},
        {"column-major reversed", true, true},
    };
    for (const Layout& layout : layouts) {
        for (const std::size_t rows : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 257u, 1000u}) {
            RowBlock block;
            block.rows = rows;
            block.row_stride = layout.column_major ? 1 : cols;
            block.col_stride = layout.column_major ? max_rows : 1;
            block.base = layout.column_major ? column_major.data() : values.data();
            // Reversed: block row r is matrix row rows - 1 - r.
            if (layout.reversed && rows > 0) {
                block.base += static_cast<std::ptrdiff_t>(rows - 1) * block.row_stride;
                block.row_stride = -block.row_stride;
            }
            for (std::size_t t = 0; t < trees.size(); ++t) {
                const std::vector<TreeNode> nodes = trees[t].nodes.records();
                std::vector<std::uint32_t> fast(rows + 1, 7u);
                std::vector<std::uint32_t> portable(rows + 1, 7u);
                walk_block(nodes.data(), nodes.size(), block, cols, fast.data());
                walk_block_portable(nodes.data(), block, portable.data());
                std::vector<std::uint32_t> expected(rows + 1, 7u);
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t source = layout.reversed ? rows - 1 - r : r;
                    expected[r] = reference_leaf(trees[t], &values[source * cols]);
                }
                SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(rows) +
                             " rows, tree " + std::to_string(t));
                // The slot after the block stays untouched.
                ASSERT_EQ(fast, expected);
                ASSERT_EQ(portable, expected);
            }
        }
    }
}

}  // namespace
}  // namespace velmoraine
