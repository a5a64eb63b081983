#include "prediction/packed_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/trees.h"

namespace velmoraine {
namespace {

using fixtures::reference_leaf;

// A chain whose right children go on and left children are leaves, `depth` splits deep:
// rows leave it at every depth, so lanes take new rows at very different rounds.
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

// Every row gets the leaf of a literal walk, in every memory layout, for blocks around the
// lane count and rounds, for a single leaf, a deep chain, small and large random trees, and
// with the highest feature index in use (all feature bits set).
TEST(WalkBlockPackedTest, EveryRowGetsItsLeaf) {
    constexpr std::size_t cols = 7;
    constexpr std::size_t max_rows = 1000;
    std::mt19937 gen(57);
    std::vector<Tree> trees = fixtures::random_trees(gen, 10, cols);
    trees.push_back(Tree{{fixtures::leaf(1.0f)}});
    trees.push_back(chain(60, cols));
    trees.push_back(fixtures::random_tree(gen, cols, 3000));
    for (const Tree& tree : trees) {
        ASSERT_TRUE(tree.nodes.packed());
    }
    ASSERT_EQ(trees.back().nodes.feature_bits(), 3u);
    const std::vector<float> values = fixtures::random_values(gen, max_rows, cols);
    const std::vector<float> column_major = fixtures::transposed(values, max_rows, cols);
    const Layout layouts[] = {
        {"row-major", false, false},
        {"column-major", true, false},
        {"row-major reversed", false, true},
        {"column-major reversed", true, true},
    };
    for (const Layout& layout : layouts) {
        for (const std::size_t rows : {1u, 15u, 16u, 17u, 32u, 33u, 47u, 257u, 1000u}) {
            RowBlock block;
            block.rows = rows;
            block.row_stride = layout.column_major ? 1 : cols;
            block.col_stride = layout.column_major ? max_rows : 1;
            block.base = layout.column_major ? column_major.data() : values.data();
            if (layout.reversed) {
                block.base += static_cast<std::ptrdiff_t>(rows - 1) * block.row_stride;
                block.row_stride = -block.row_stride;
            }
            for (std::size_t t = 0; t < trees.size(); ++t) {
                std::vector<std::uint32_t> leaves(rows + 1, 7u);
                walk_block_packed(trees[t].nodes.packed_words(), trees[t].nodes.feature_bits(),
                                  block, leaves.data());
                std::vector<std::uint32_t> expected(rows + 1, 7u);
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t source = layout.reversed ? rows - 1 - r : r;
                    expected[r] = reference_leaf(trees[t], &values[source * cols]);
                }
                SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(rows) +
                             " rows, tree " + std::to_string(t));
                // The slot after the block stays untouched.
                ASSERT_EQ(leaves, expected);
            }
        }
    }
}

}  // namespace
}  // namespace velmoraine
