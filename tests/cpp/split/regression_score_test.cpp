#include "split/regression_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmoraine {
namespace {

SplitStats stats_of(const std::vector<float>& targets) {
    SplitStats stats;
    for (const float y : targets) {
        stats.add(y);
    }
    return stats;
}

// Deviation by the textbook formula in double precision.
double expected_deviation(const std::vector<float>& targets, double parent_mean, double prior) {
    const double m = static_cast<double>(targets.size());
    double mean = 0.0;
    for (const float y : targets) {
        mean += y;
    }
    mean /= m;
    double squares = 0.0;
    for (const float y : targets) {
        squares += (y - mean) * (y - mean);
    }
    const double variance = targets.size() == 1 ? 0.0 : squares / (m - 1.0);
    const double shrink = prior / (prior + m);
    return std::sqrt(variance + shrink * shrink * (mean - parent_mean) * (mean - parent_mean));
}

struct DeviationCase {
    const char* name;
    std::vector<float> targets;
    float parent_mean;
    float prior;
};

TEST(ShrunkDeviationTest, MatchesTheFormula) {
    const std::vector<DeviationCase> cases = {
        {"one row, no prior", {4.0f}, 1.0f, 0.0f},
        {"one row, prior 3: three quarters of the distance", {4.0f}, 1.0f, 3.0f},
        {"negative zero prior is no prior", {4.0f, 6.0f}, -9.0f, -0.0f},
        {"rows, no prior", {1.0f, 2.0f, 4.0f, 8.0f}, 100.0f, 0.0f},
        {"rows, prior 2", {1.0f, 2.0f, 4.0f, 8.0f}, 1.5f, 2.0f},
    };
    for (const DeviationCase& c : cases) {
        EXPECT_NEAR(shrunk_deviation(stats_of(c.targets), c.parent_mean, c.prior),
                    expected_deviation(c.targets, c.parent_mean, c.prior), 1e-5)
            << c.name;
    }
    EXPECT_FLOAT_EQ(shrunk_deviation(stats_of({4.0f}), 1.0f, 3.0f), 0.75f * 3.0f);
}

TEST(ShrunkDeviationTest, VarianceNeverNegative) {
    // Cancellation in q - s*s/m can go below zero in 32-bit floats.
    const SplitStats stats = stats_of(std::vector<float>(7, 10000.1f));
    EXPECT_GE(split_variance(stats), 0.0f);
    EXPECT_FALSE(std::isnan(shrunk_deviation(stats, 10000.1f, 3.0f)));
}

TEST(SplitScoreTest, IsMinusTheRowWeightedDeviationOfBothSides) {
    const std::vector<float> left = {1.0f, 2.0f};
    const std::vector<float> right = {7.0f, 9.0f, 14.0f};
    const std::vector<float> all = {1.0f, 2.0f, 7.0f, 9.0f, 14.0f};
    const double mean = 33.0 / 5.0;
    for (const float prior : {0.0f, 3.0f}) {
        const double expected = -(2.0 * expected_deviation(left, mean, prior) +
                                  3.0 * expected_deviation(right, mean, prior)) /
                                5.0;
        EXPECT_NEAR(split_score(stats_of(left), stats_of(all), static_cast<float>(mean), prior),
                    expected, 1e-4)
            << prior;
    }
    EXPECT_NEAR(parent_score(stats_of(all)), -expected_deviation(all, mean, 0.0), 1e-5);
}

}  // namespace
}  // namespace velmoraine
