#include "class_split/class_candidates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace velmoraine {
namespace {

struct ScreenCase {
    const char* name;
    std::size_t candidates;  // around the width of eight, for the partial groups
    double threshold_shift;  // added to the median bound to place the threshold
};

// Screening fills every candidate's bound with the very bits of class_candidate_bound and
// keeps exactly the candidates whose bound is not below the threshold, whichever width
// screens them; weights with no lower bound (zero, the whole window, NaN) are never dismissed.
TEST(ClassCandidatesTest, ScreeningKeepsExactlyTheCandidatesTheBoundCannotDismiss) {
    const std::vector<ScreenCase> cases = {
        {"one", 1, 0.0},        {"seven", 7, 0.0}, {"eight", 8, -1.0},     {"nine", 9, 0.5},
        {"seventeen", 17, 0.0}, {"many", 70, 0.0}, {"all kept", 33, -1e9}, {"none kept", 33, 1e9},
    };
    const double window_weight = 40.0;
    for (const ScreenCase& c : cases) {
        ClassCandidateBatch batch;
        batch.reset(c.candidates);
        ClassCandidateBatch::Appender out(batch);
        for (std::size_t i = 0; i < c.candidates; ++i) {
            double left = 0.37 + 39.0 * static_cast<double>((i * 23) % 41) / 41.0;
            if (i % 11 == 3) {
                left = 0.0;  // no lower bound for the left side
            } else if (i % 13 == 5) {
                left = window_weight;  // nothing on the right
            } else if (i % 17 == 7) {
                left = std::numeric_limits<double>::quiet_NaN();
            }
            const double sum = -100.0 + 3.5 * static_cast<double>((i * 7) % 19);
            out.add(static_cast<std::uint32_t>(i + 1), left, sum, static_cast<std::uint32_t>(i),
                    SplitKind::ordered);
        }
        out.finish();
        ASSERT_EQ(batch.size, c.candidates) << c.name;
        const double threshold = -120.0 + c.threshold_shift;
        const std::size_t kept = batch.screen(window_weight, threshold);
        std::size_t expected_kept = 0;
        for (std::size_t i = 0; i < c.candidates; ++i) {
            const double bound =
                class_candidate_bound(batch.left_weight[i], batch.table_sum[i], window_weight);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(batch.bound[i]),
                      std::bit_cast<std::uint64_t>(bound))
                << c.name << " candidate " << i;
            const bool keep = !(bound < threshold);
            expected_kept += keep ? 1 : 0;
            EXPECT_EQ(((batch.kept[i / 8] >> (i % 8)) & 1u) != 0, keep)
                << c.name << " candidate " << i;
            const double left = batch.left_weight[i];
            if (!(std::isnormal(left) && window_weight - left > 0.0)) {
                EXPECT_TRUE(keep) << c.name << " candidate " << i;
            }
        }
        EXPECT_EQ(kept, expected_kept) << c.name;
    }
}

}  // namespace
}  // namespace velmoraine
