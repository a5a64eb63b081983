#include "prediction/column_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/trees.h"
#include "common/simd.h"
#include "prediction/top_levels.h"
#include "prediction/traversal.h"

namespace velmoraine {
namespace {

using fixtures::reference_leaf;

constexpr std::size_t cols = 5;
constexpr std::size_t max_rows = 1000;

// Trees with leaves above and below the top levels, equality splits, a single leaf, trees of
// every size the column walk takes and a large one of ordered splits only, which walks with
// one comparison a step; values with NaN among them.
class ColumnWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_avx512()) {
            GTEST_SKIP() << "the column walk needs AVX-512";
        }
        trees.push_back(Tree{{fixtures::leaf(1.0f)}});
        trees.push_back(fixtures::stump(3, 0.0f, 0.0f, 1.0f, 2.0f, true));
        trees.push_back(fixtures::random_tree(gen, cols, 3000));
        std::vector<TreeNode> ordered = fixtures::random_tree(gen, cols, 2000).nodes.records();
        for (TreeNode& node : ordered) {
            if (!node.is_leaf()) {
                node.feature_word &= ~TreeNode::equality_bit;
            }
        }
        trees.push_back(Tree{std::move(ordered)});
        for (std::size_t i = 0; i < values.size(); i += 11) {
            values[i] = std::numeric_limits<float>::quiet_NaN();
        }
        tops = top_tables_of(trees.size(),
                             [&](std::size_t t) -> const FittedNodes& { return trees[t].nodes; });
        for (const Tree& tree : trees) {
            ASSERT_TRUE(tree.nodes.packed());
        }
    }

    std::vector<std::uint32_t> expected_leaves(std::size_t t, std::size_t rows) const {
        std::vector<std::uint32_t> leaves(rows + 1, 7u);
        for (std::size_t r = 0; r < rows; ++r) {
            leaves[r] = reference_leaf(trees[t], &values[r * cols]);
        }
        return leaves;
    }

    std::mt19937 gen{77};
    std::vector<Tree> trees = fixtures::random_trees(gen, 12, cols);
    std::vector<float> values = fixtures::random_values(gen, max_rows, cols);
    std::vector<TopTable> tops;
};

struct Source {
    const char* name;
    std::ptrdiff_t row_stride;  // of the row-major copy; 0: columns read in place
    bool prefetched;            // the walk prefetches the rows' values ahead of it
};

// Every row gets its literal leaf, for row counts around the lane width, from columns copied
// out of row-major and padded rows and from a column-major matrix read in place, with and
// without the values prefetched ahead of the walk; the slot after the block stays untouched.
TEST_F(ColumnWalk, EveryRowGetsItsLeaf) {
    const Source sources[] = {{"row-major", cols, false},
                              {"padded rows", cols + 2, false},
                              {"in place", 0, false},
                              {"row-major, prefetched", cols, true},
                              {"in place, prefetched", 0, true}};
    for (const Source& source : sources) {
        for (const std::size_t rows : {1u, 15u, 16u, 17u, 40u, 333u, 1000u}) {
            std::vector<float> columns;
            ColumnBlock block{nullptr, 0, rows};
            if (source.row_stride == 0) {
                // Columns of a taller matrix: a stride larger than the block's rows.
                columns = fixtures::transposed(values, max_rows, cols);
                block = {columns.data(), static_cast<std::ptrdiff_t>(max_rows), rows};
            } else {
                std::vector<float> padded(max_rows * source.row_stride, -5.0f);
                for (std::size_t r = 0; r < max_rows; ++r) {
                    std::copy_n(&values[r * cols], cols, &padded[r * source.row_stride]);
                }
                // The kernel's copy: columns a padded stride apart.
                const auto stride = static_cast<std::ptrdiff_t>(column_copy_stride(rows));
                columns.assign(column_copy_stride(rows) * cols, 0.0f);
                to_columns(RowBlock{padded.data(), source.row_stride, 1, rows}, cols, stride,
                           columns.data());
                block = {columns.data(), stride, rows};
            }
            block.prefetched_columns = source.prefetched ? cols : 0;
            for (std::size_t t = 0; t < trees.size(); ++t) {
                SCOPED_TRACE(std::string(source.name) + ", " + std::to_string(rows) +
                             " rows, tree " + std::to_string(t));
                std::vector<std::uint32_t> leaves(rows + 1, 7u);
                std::vector<std::uint32_t> log(column_log_size(rows));
                top_positions_of(tops[t], block, leaves.data());
                for (std::size_t r = 0; r < rows; ++r) {
                    ASSERT_EQ(leaves[r], top_position(tops[t], ContiguousRow{&values[r * cols]}))
                        << "row " << r;
                }
                // The kernel's way: the next tree brought toward the cache during the walk.
                const std::size_t next = (t + 1) % trees.size();
                const Upcoming upcoming{trees[next].nodes.packed_words(),
                                        trees[next].nodes.size() * 8};
                walk_columns(trees[t].nodes.packed_words(), trees[t].nodes.feature_bits(), tops[t],
                             block, leaves.data(), log.data(), upcoming);
                ASSERT_EQ(leaves, expected_leaves(t, rows));
            }
        }
    }
}

// The copy's columns are whole cache lines apart, an odd number of them, and no more than
// three lines longer than the rows.
TEST(ColumnCopyStride, OddNumberOfLinesThatHoldTheRows) {
    for (std::size_t rows = 1; rows <= 5000; ++rows) {
        const std::size_t stride = column_copy_stride(rows);
        ASSERT_GE(stride, rows);
        ASSERT_LT(stride, rows + 48) << rows;
        ASSERT_EQ(stride % 16, 0u) << rows;
        ASSERT_EQ(stride / 16 % 2, 1u) << rows;
    }
}

// to_columns puts value (r, f) at f * stride + r, from row-major, padded and column-major
// blocks, and leaves the padding between the columns as it was.
TEST(ToColumns, ValuesLandAtTheirColumnsStride) {
    constexpr std::size_t rows = 21;
    constexpr std::size_t features = 3;
    constexpr std::ptrdiff_t stride = 48;
    struct Layout {
        const char* name;
        std::ptrdiff_t row_stride;
        std::ptrdiff_t col_stride;
    };
    const Layout layouts[] = {{"row-major", 3, 1}, {"padded rows", 5, 1}, {"column-major", 1, 30}};
    for (const Layout& layout : layouts) {
        std::vector<float> source(200, -1.0f);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t f = 0; f < features; ++f) {
                source[static_cast<std::ptrdiff_t>(r) * layout.row_stride +
                       static_cast<std::ptrdiff_t>(f) * layout.col_stride] =
                    static_cast<float>(100 * f + r);
            }
        }
        std::vector<float> out(stride * features, -7.0f);
        to_columns(RowBlock{source.data(), layout.row_stride, layout.col_stride, rows}, features,
                   stride, out.data());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t f = i / stride;
            const std::size_t r = i % stride;
            EXPECT_EQ(out[i], r < rows ? static_cast<float>(100 * f + r) : -7.0f)
                << layout.name << ", column " << f << ", row " << r;
        }
    }
}

// The walk's gathers take 32-bit offsets: a block is walked in columns only when its last
// value is within them.
TEST_F(ColumnWalk, OffsetsMustFitThirtyTwoBits) {
    constexpr std::ptrdiff_t big = std::ptrdiff_t{1} << 30;
    struct Case {
        std::size_t rows;
        std::size_t features;
        std::ptrdiff_t stride;
        bool expected;
    };
    const Case cases[] = {
        {1000, 10, 1000, true},
        {1, 1, 0, true},
        {1000, 2, big, true},
        {1000, 3, big, false},
        {1000, 10, -1000, false},
        {std::size_t{1} << 31, 1, 1, false},
        {(std::size_t{1} << 31) - 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walks_in_columns(c.rows, c.features, c.stride), c.expected)
            << c.rows << " rows, " << c.features << " features, stride " << c.stride;
    }
}

}  // namespace
}  // namespace velmoraine
