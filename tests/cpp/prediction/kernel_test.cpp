#include "prediction/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "../support/trees.h"
#include "common/parallel.h"
#include "prediction/column_walk.h"
#include "prediction/layout_cache.h"
#include "prediction/regression_trees.h"

namespace velmoraine {
namespace {

using fixtures::reference_leaf;

// Class-tree-like trees: a leaf's value field holds the bits of its block index into a table
// of `classes` floats per leaf.
struct BlockTrees {
    const std::vector<Tree>* trees;
    const std::vector<std::vector<float>>* blocks;  // per tree
    std::size_t classes;

    std::size_t size() const { return trees->size(); }
    std::size_t outputs() const { return classes; }
    const FittedNodes& nodes(std::size_t t) const { return (*trees)[t].nodes; }
    static const TopTable* tops() { return nullptr; }
    void add_leaf_field(std::size_t t, std::uint32_t block, float* out) const {
        const float* values = (*blocks)[t].data() + block * classes;
        for (std::size_t c = 0; c < classes; ++c) {
            out[c] += values[c];
        }
    }
};

class PredictOutputs : public ::testing::Test {
protected:
    static constexpr std::size_t rows = 3000;
    static constexpr std::size_t cols = 5;

    std::mt19937 gen{20240611};
    std::vector<Tree> trees = fixtures::random_trees(gen, 37, cols);
    std::vector<float> values = fixtures::random_values(gen, rows, cols);
    MatrixView<float> view = row_major_view(values.data(), rows, cols);

    // Per row, the trees' leaf values added in forest order, then divided by the tree count.
    // Regression outputs are summed in double in forest order, then divided.
    std::vector<float> expected_means() const {
        std::vector<float> means(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            double sum = 0.0;
            for (const Tree& tree : trees) {
                sum += tree.nodes[reference_leaf(tree, &values[r * cols])].value;
            }
            means[r] = static_cast<float>(sum / static_cast<double>(trees.size()));
        }
        return means;
    }
};

TEST_F(PredictOutputs, MeanInForestOrderForEveryBatchSize) {
    const std::vector<float> expected = expected_means();
    const RegressionTrees policy{trees};
    for (const std::size_t per_batch : {std::size_t{1}, std::size_t{4}, std::size_t{36},
                                        std::size_t{37}, std::size_t{1000}, std::size_t{0}}) {
        EXPECT_EQ(predict_outputs(policy, view, per_batch, 37.0f), expected)
            << per_batch << " trees per batch";
    }
}

TEST_F(PredictOutputs, StridedLayoutsGiveTheContiguousResult) {
    const RegressionTrees policy{trees};
    const std::vector<float> contiguous = predict_outputs(policy, view, 8, 37.0f);

    const std::vector<float> column_major = fixtures::transposed(values, rows, cols);
    EXPECT_EQ(predict_outputs(policy, MatrixView<float>{column_major.data(), rows, cols, 1, rows},
                              8, 37.0f),
              contiguous);

    std::vector<float> padded(rows * (cols + 3), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(&values[r * cols], cols, &padded[r * (cols + 3)]);
    }
    EXPECT_EQ(predict_outputs(policy, MatrixView<float>{padded.data(), rows, cols, cols + 3, 1}, 8,
                              37.0f),
              contiguous);

    const MatrixView<float> reversed{values.data() + (rows - 1) * cols, rows, cols,
                                     -static_cast<std::ptrdiff_t>(cols), 1};
    const std::vector<float> backwards = predict_outputs(policy, reversed, 8, 37.0f);
    EXPECT_EQ(std::vector<float>(backwards.rbegin(), backwards.rend()), contiguous);
}

TEST_F(PredictOutputs, SameBitsOnOneThread) {
    const RegressionTrees policy{trees};
    const std::vector<float> pooled = predict_outputs(policy, view, 5, 37.0f);
    const std::vector<float> single =
        with_thread_limit(1, [&] { return predict_outputs(policy, view, 5, 37.0f); });
    EXPECT_EQ(single, pooled);
}

TEST_F(PredictOutputs, ZeroRowsGiveNothing) {
    const RegressionTrees policy{trees};
    EXPECT_TRUE(predict_outputs(policy, row_major_view(values.data(), 0, cols), 4, 37.0f).empty());
}

TEST_F(PredictOutputs, SeveralOutputsPerRowAreRowMajorMeansOfLeafBlocks) {
    constexpr std::size_t classes = 3;
    // Number the leaves of every tree and give leaf k the block (k, t, k + t) / 8.
    std::vector<std::vector<float>> blocks(trees.size());
    for (std::size_t t = 0; t < trees.size(); ++t) {
        std::uint32_t next = 0;
        std::vector<TreeNode> nodes = trees[t].nodes.records();
        for (TreeNode& node : nodes) {
            if (node.is_leaf()) {
                const float k = static_cast<float>(next);
                const float tf = static_cast<float>(t);
                blocks[t].insert(blocks[t].end(), {k / 8, tf / 8, (k + tf) / 8});
                node.value = std::bit_cast<float>(next++);
            }
        }
        trees[t].nodes = std::move(nodes);
    }
    const BlockTrees policy{&trees, &blocks, classes};
    const std::vector<float> result = predict_outputs(policy, view, 3, 37.0f);
    ASSERT_EQ(result.size(), rows * classes);
    for (std::size_t r = 0; r < rows; ++r) {
        float sums[classes] = {};
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::uint32_t leaf = reference_leaf(trees[t], &values[r * cols]);
            const std::uint32_t block = std::bit_cast<std::uint32_t>(trees[t].nodes[leaf].value);
            for (std::size_t c = 0; c < classes; ++c) {
                sums[c] += blocks[t][block * classes + c];
            }
        }
        for (std::size_t c = 0; c < classes; ++c) {
            ASSERT_EQ(result[r * classes + c], sums[c] / 37.0f) << "row " << r << " class " << c;
        }
    }
}

TEST_F(PredictOutputs, SumOutputsOverwritesAndDoesNotDivide) {
    const RegressionTrees policy{trees};
    const std::vector<float> means = expected_means();
    std::vector<double> sums(10, std::numeric_limits<double>::quiet_NaN());
    sum_outputs(policy, view, 100, 110, 6, std::span(sums));
    for (std::size_t i = 0; i < sums.size(); ++i) {
        double sum = 0.0;
        for (const Tree& tree : trees) {
            sum += tree.nodes[reference_leaf(tree, &values[(100 + i) * cols])].value;
        }
        EXPECT_EQ(sums[i], sum);
        EXPECT_EQ(static_cast<float>(sums[i] / 37.0), means[100 + i]);
    }
}

// Trees walked by columns from their top tables, trees walked packed without them and trees
// kept as node records give the same bits as the literal walk, in every memory layout, for
// trees small enough for the SIMD walk and trees too large for it.
TEST(PackedPredictOutputs, SameBitsAsTheLiteralWalk) {
    constexpr std::size_t rows = 2000;
    constexpr std::size_t cols = 6;
    std::mt19937 gen(8123);
    std::vector<Tree> trees = fixtures::random_trees(gen, 4, cols);
    trees.push_back(fixtures::random_tree(gen, cols, 2100));
    trees.push_back(Tree{{fixtures::leaf(0.25f)}});
    trees.push_back(fixtures::random_tree(gen, cols, 3000));
    const std::vector<float> values = fixtures::random_values(gen, rows, cols);
    std::vector<float> expected(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0.0;
        for (const Tree& tree : trees) {
            sum += tree.nodes[reference_leaf(tree, &values[r * cols])].value;
        }
        expected[r] = static_cast<float>(sum / 7.0);
    }
    std::vector<Tree> records;
    for (const Tree& tree : trees) {
        records.push_back(fixtures::kept_as_records(tree));
        ASSERT_FALSE(records.back().nodes.packed());
    }
    const PredictionLayout cache;
    const RegressionTrees by_columns{trees, top_tables(trees, cache, rows)};
    if (column_walk_available()) {
        ASSERT_NE(by_columns.top, nullptr);
    }
    const RegressionTrees packed{trees};
    const RegressionTrees plain{records};
    for (const RegressionTrees& policy : {by_columns, packed, plain}) {
        EXPECT_EQ(predict_outputs(policy, row_major_view(values.data(), rows, cols), 2, 7.0f),
                  expected);
        const std::vector<float> column_major = fixtures::transposed(values, rows, cols);
        EXPECT_EQ(predict_outputs(
                      policy, MatrixView<float>{column_major.data(), rows, cols, 1, rows}, 2, 7.0f),
                  expected);
        const MatrixView<float> reversed{values.data() + (rows - 1) * cols, rows, cols,
                                         -static_cast<std::ptrdiff_t>(cols), 1};
        const std::vector<float> backwards = predict_outputs(policy, reversed, 2, 7.0f);
        EXPECT_EQ(std::vector<float>(backwards.rbegin(), backwards.rend()), expected);
        const std::vector<float> single = with_thread_limit(1, [&] {
            return predict_outputs(policy, row_major_view(values.data(), rows, cols), 2, 7.0f);
        });
        EXPECT_EQ(single, expected);
        // A few rows, below the packed walk's lanes, one by one.
        for (const std::size_t few : {std::size_t{1}, std::size_t{9}, std::size_t{31}}) {
            EXPECT_EQ(predict_outputs(policy, row_major_view(values.data(), few, cols), 2, 7.0f),
                      std::vector<float>(expected.begin(), expected.begin() + few))
                << few << " rows";
        }
    }
}

}  // namespace
}  // namespace velmoraine
