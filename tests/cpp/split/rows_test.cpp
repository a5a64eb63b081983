#include "split/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace velmoraine {
namespace {

struct PartitionCase {
    const char* name;
    std::vector<std::uint32_t> codes;  // one feature, row r has codes[r]
    std::size_t start;
    std::size_t count;
    std::uint32_t threshold;
    SplitKind kind;
    std::vector<std::uint32_t> expected_codes;  // codes along the whole row list afterwards
    std::size_t expected_left;
};

TEST(PartitionTest, ReordersTheRunInPlace) {
    const std::vector<PartitionCase> cases = {
        {"ordered at 3", {5, 1, 4, 0}, 0, 4, 3, SplitKind::ordered, {0, 1, 4, 5}, 2},
        {"equality at 1", {1, 3, 1, 0}, 0, 4, 1, SplitKind::equality, {1, 1, 0, 3}, 2},
        {"all left", {2, 2, 2}, 0, 3, 2, SplitKind::equality, {2, 2, 2}, 3},
        {"none left", {0, 1}, 0, 2, 0, SplitKind::ordered, {1, 0}, 0},
        {"inner run only", {9, 5, 1, 4, 0, 9}, 1, 4, 3, SplitKind::ordered, {9, 0, 1, 4, 5, 9}, 2},
    };
    for (const PartitionCase& c : cases) {
        const auto codes = row_major_view(c.codes.data(), c.codes.size(), 1);
        std::vector<std::uint32_t> rows(c.codes.size());
        std::iota(rows.begin(), rows.end(), 0u);
        const std::size_t left = partition(codes, rows, c.start, c.count, 0, c.threshold, c.kind);
        std::vector<std::uint32_t> after;
        for (const std::uint32_t row : rows) {
            after.push_back(c.codes[row]);
        }
        EXPECT_EQ(left, c.expected_left) << c.name;
        EXPECT_EQ(after, c.expected_codes) << c.name;
    }
}

// Both sort paths (insertion for short runs, the unstable sort for long ones), read from a
// column-major matrix so that the strides matter.
TEST(RankedRowsTest, SortsTheRunByCodeAndKeepsEveryRow) {
    for (const std::size_t count :
         {std::size_t{1}, insertion_sort_limit, insertion_sort_limit + 1, std::size_t{200}}) {
        const std::size_t n_rows = count + 3;
        Rng rng = Rng::from_seed(count);
        std::vector<std::uint32_t> storage(2 * n_rows);  // column-major, feature 1 second
        for (auto& code : storage) {
            code = static_cast<std::uint32_t>(rng.below(7));
        }
        const MatrixView<std::uint32_t> codes{storage.data(), n_rows, 2, 1,
                                              static_cast<std::ptrdiff_t>(n_rows)};
        std::vector<std::uint32_t> rows(n_rows);
        std::iota(rows.rbegin(), rows.rend(), 0u);
        std::vector<RankedRow> ranked;
        ranked_rows(codes, rows, 2, count, 1, ranked);

        ASSERT_EQ(ranked.size(), count);
        EXPECT_TRUE(
            std::is_sorted(ranked.begin(), ranked.end(),
                           [](const RankedRow& a, const RankedRow& b) { return a.code < b.code; }));
        std::vector<std::size_t> seen;
        for (const RankedRow& r : ranked) {
            EXPECT_EQ(r.code, codes(r.row, 1));
            seen.push_back(r.row);
        }
        std::vector<std::size_t> expected(rows.begin() + 2,
                                          rows.begin() + 2 + static_cast<std::ptrdiff_t>(count));
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << count;
    }
}

TEST(EvaluationStartTest, DrawsOnlyWhenTheNodeExceedsTheWindow) {
    Rng rng = Rng::from_seed(11);
    Rng untouched = rng;
    EXPECT_EQ(evaluation_start(40, 8, 8, rng), 40u);
    EXPECT_EQ(rng.next_u32(), untouched.next_u32());  // no draw was made

    for (int repeat = 0; repeat < 50; ++repeat) {
        Rng expected = rng;
        const std::size_t start = evaluation_start(40, 10, 4, rng);
        EXPECT_EQ(start, 40 + expected.below(7));
        EXPECT_GE(start, 40u);
        EXPECT_LE(start, 46u);
        EXPECT_EQ(rng.next_u32(), expected.next_u32());  // exactly one draw
    }
}

}  // namespace
}  // namespace velmoraine
