#include "class_split/score_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velmoraine {
namespace {

// The bound never exceeds x ln x and stays within x * 2^-16 of it, so it dismisses only
// candidates that are clearly worse.
TEST(ScoreBoundTest, LowerBoundOfXLogXIsTightAndNeverAbove) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> exponent(-20.0, 40.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::exp2(exponent(gen));
        const double exact = x * std::log(x);
        const double bound = x_log_x_lower_bound(x);
        EXPECT_LE(bound, exact + 1e-15 * std::fabs(exact)) << x;
        EXPECT_GE(bound, exact - x * std::exp2(-16.0) - 1e-15 * std::fabs(exact)) << x;
    }
    // Where the mantissa has no more than 8 bits the tangent touches: 3 = 1.5 * 2^1.
    EXPECT_NEAR(x_log_x_lower_bound(3.0), 3.0 * std::log(3.0), 1e-14);
    EXPECT_NEAR(x_log_x_lower_bound(1.0), 0.0, 1e-15);
}

}  // namespace
}  // namespace velmoraine
