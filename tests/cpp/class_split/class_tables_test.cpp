#include "class_split/class_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace velmoraine {
namespace {

// The weights follow raw_j = (n_j / N)^-p, w_j = raw_j / sum_j raw_j * n_j / N, so the
// weighted counts always add up to the sample size.
TEST(ClassWeightsTest, RedistributeTheSampleOverPresentClasses) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> counts;
        float power;
    };
    const std::vector<Case> cases = {
        {"plain entropy", {30, 0, 70}, 0.0f},
        {"balanced", {90, 10}, 1.0f},
        {"partial", {5, 60, 35}, 0.75f},
        {"absent class", {0, 4, 0, 12}, 0.5f},
    };
    for (const Case& c : cases) {
        const std::vector<double> weights = class_weights(c.counts, c.power);
        const double n = static_cast<double>(
            std::accumulate(c.counts.begin(), c.counts.end(), std::uint64_t{0}));
        double z = 0.0;
        for (const std::uint64_t count : c.counts) {
            if (count > 0) {
                z += std::pow(count / n, -static_cast<double>(c.power)) * (count / n);
            }
        }
        double weighted = 0.0;
        for (std::size_t j = 0; j < c.counts.size(); ++j) {
            const double expected =
                c.counts[j] == 0 ? 0.0
                                 : std::pow(c.counts[j] / n, -static_cast<double>(c.power)) / z;
            EXPECT_DOUBLE_EQ(weights[j], expected) << c.name << " class " << j;
            weighted += weights[j] * static_cast<double>(c.counts[j]);
        }
        EXPECT_NEAR(weighted, n, 1e-9 * n) << c.name;
    }
    // The worked example: 90 and 10 rows at power 1 carry 50 weighted rows each.
    const std::vector<double> balanced = class_weights(std::vector<std::uint64_t>{90, 10}, 1.0f);
    EXPECT_NEAR(balanced[0], 5.0 / 9.0, 1e-12);
    EXPECT_NEAR(balanced[1], 5.0, 1e-12);
    const std::vector<double> plain = class_weights(std::vector<std::uint64_t>{3, 0, 9}, 0.0f);
    EXPECT_EQ(plain, (std::vector<double>{1.0, 0.0, 1.0}));
}

TEST(ClassTablesTest, TermsAreWeightedCountTimesItsLogarithm) {
    const std::vector<std::uint64_t> counts = {90, 10, 0};
    ClassTables tables;
    build_class_tables(counts, 100, 1.0f, 320, tables);
    // A window never holds more rows than the sample.
    ASSERT_EQ(tables.block, 101u);
    ASSERT_EQ(tables.entropy.size(), 3u * 101u);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(tables.term(j, 0), 0.0);
        for (std::size_t l = 1; l <= 100; ++l) {
            const double x = tables.weights[j] * static_cast<double>(l);
            EXPECT_DOUBLE_EQ(tables.term(j, l), x == 0.0 ? 0.0 : x * std::log(x));
        }
    }
    // max_node_samples below the sample size bounds the table instead.
    build_class_tables(counts, 100, 1.0f, 16, tables);
    EXPECT_EQ(tables.block, 17u);
    EXPECT_DOUBLE_EQ(tables.term(1, 16), 80.0 * std::log(80.0));
}

}  // namespace
}  // namespace velmoraine
