#include "tree/sample_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmoraine {
namespace {

// A 10 x 3 matrix whose element (r, f) is 100 * r + f, in several memory layouts.
struct Layout {
    const char* name;
    std::vector<std::uint32_t> storage;
    MatrixView<std::uint32_t> view;
};

std::vector<Layout> layouts() {
    constexpr std::size_t rows = 10;
    constexpr std::size_t cols = 3;
    std::vector<Layout> all(3);
    all[0].name = "row-major";
    all[1].name = "column-major";
    all[2].name = "rows in reverse, padded";
    all[0].storage.resize(rows * cols);
    all[1].storage.resize(rows * cols);
    all[2].storage.resize(rows * (cols + 2));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t f = 0; f < cols; ++f) {
            const auto value = static_cast<std::uint32_t>(100 * r + f);
            all[0].storage[r * cols + f] = value;
            all[1].storage[f * rows + r] = value;
            all[2].storage[(rows - 1 - r) * (cols + 2) + f] = value;
        }
    }
    all[0].view = row_major_view(all[0].storage.data(), rows, cols);
    all[1].view = MatrixView<std::uint32_t>{all[1].storage.data(), rows, cols, 1,
                                            static_cast<std::ptrdiff_t>(rows)};
    all[2].view = MatrixView<std::uint32_t>{all[2].storage.data() + (rows - 1) * (cols + 2), rows,
                                            cols, -static_cast<std::ptrdiff_t>(cols + 2), 1};
    return all;
}

TEST(SampleCopyTest, CopyHoldsTheSampledRowsInSampleOrder) {
    const std::vector<std::uint32_t> rows = {7, 2, 7, 0, 9};
    for (const Layout& layout : layouts()) {
        const SampleCodes copy = copy_sample_codes(layout.view, rows);
        ASSERT_EQ(copy.view.rows, rows.size()) << layout.name;
        ASSERT_EQ(copy.view.cols, 3u) << layout.name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (std::size_t f = 0; f < 3; ++f) {
                EXPECT_EQ(copy.view(i, f), 100 * rows[i] + f) << layout.name << " " << i;
            }
        }
    }
}

TEST(SampleCopyTest, ValuesAndRowNumbersFollowTheSample) {
    const std::vector<float> targets = {0.5f, 1.5f, 2.5f, 3.5f};
    std::vector<std::uint32_t> rows = {3, 1, 3};
    EXPECT_EQ(copy_sample_values<float>(targets, rows), (std::vector<float>{3.5f, 1.5f, 3.5f}));
    number_sample_rows(rows);
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(SampleCopyTest, PaysForSamplesOfAtMostHalfTheRowsWithinTheByteLimit) {
    const std::size_t limit_rows = max_sample_copy_bytes / sizeof(std::uint32_t) / 20;
    struct Case {
        std::size_t n_rows;
        std::size_t sample_rows;
        std::size_t n_features;
        bool pays;
    };
    const std::vector<Case> cases = {
        {1'000'000, 40'000, 20, true},
        {1'000'000, 500'000, 20, true},
        {1'000'000, 500'001, 20, false},  // more than half the rows
        {1'000'000, 1'000'000, 20, false},
        {100'000'000, limit_rows, 20, true},
        {100'000'000, limit_rows + 1, 20, false},  // the copy would exceed the limit
        {1'000'000, 0, 20, false},
        {1'000'000, 40'000, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_copy_pays(c.n_rows, c.sample_rows, c.n_features), c.pays)
            << c.n_rows << " " << c.sample_rows << " " << c.n_features;
    }
}

}  // namespace
}  // namespace velmoraine
