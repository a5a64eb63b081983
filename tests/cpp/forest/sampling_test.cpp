#include "forest/sampling.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <set>

#include "../chi_square.h"
#include "ensemble/tree_seeds.h"

namespace velmoraine {
namespace {

Config config_with(std::optional<float> fraction, std::optional<std::uint64_t> maximum,
                   std::optional<std::uint64_t> sample_rows, bool replacement, bool oob) {
    Config config;
    config.n_trees = 1;
    config.bootstrap_fraction = fraction;
    config.bootstrap_max = maximum;
    config.sample_rows = sample_rows;
    config.replacement = replacement;
    config.oob = oob;
    return config;
}

TEST(SampleSize, FollowsSampleRowsElseFractionAndMaximum) {
    struct Case {
        std::uint64_t n_rows;
        Config config;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {100, config_with(0.5f, 10, 250, false, false), 100},
        {100, config_with(std::nullopt, std::nullopt, 30, false, false), 30},
        {10, config_with(0.05f, std::nullopt, std::nullopt, false, false), 1},
        {1000, config_with(0.8f, 300, std::nullopt, false, false), 300},
        {10, config_with(std::nullopt, std::nullopt, std::nullopt, false, true), 8},
        {10, config_with(std::nullopt, std::nullopt, std::nullopt, false, false), 10},
        {10, config_with(3.0f, std::nullopt, std::nullopt, true, false), 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_size(c.n_rows, c.config), c.expected) << c.n_rows;
    }
}

TEST(SampledRows, WithoutReplacementRowsAreDistinctAndMaskMatches) {
    const Config config = config_with(0.8f, 300, std::nullopt, false, true);
    Rng rng = Rng::from_seed(4);
    const RowSample sample = sampled_rows_with_mask(1000, config, rng, true);
    ASSERT_EQ(sample.rows.size(), 300u);
    const std::set<std::uint32_t> distinct(sample.rows.begin(), sample.rows.end());
    EXPECT_EQ(distinct.size(), 300u);
    ASSERT_EQ(sample.in_bag.size(), 1000u);
    for (std::uint32_t row = 0; row < 1000; ++row) {
        EXPECT_EQ(sample.in_bag[row] != 0, distinct.contains(row)) << row;
    }
}

TEST(SampledRows, WithReplacementRepeatsRowsAndMaskCountsEachOnce) {
    const Config config = config_with(1.0f, std::nullopt, std::nullopt, true, true);
    Rng rng = Rng::from_seed(8);
    const RowSample sample = sampled_rows_with_mask(500, config, rng, true);
    ASSERT_EQ(sample.rows.size(), 500u);
    const std::set<std::uint32_t> distinct(sample.rows.begin(), sample.rows.end());
    EXPECT_LT(distinct.size(), 500u);
    EXPECT_EQ(std::accumulate(sample.in_bag.begin(), sample.in_bag.end(), std::size_t{0}),
              distinct.size());
}

TEST(SampledRows, NoMaskUnlessAskedAndEveryRowEquallyLikely) {
    const Config config = config_with(0.1f, std::nullopt, std::nullopt, true, false);
    Rng rng = Rng::from_seed(15);
    std::vector<std::uint64_t> counts(7);
    for (int i = 0; i < 20000; ++i) {
        const RowSample sample = sampled_rows_with_mask(7, config, rng, false);
        ASSERT_TRUE(sample.in_bag.empty());
        ASSERT_EQ(sample.rows.size(), 1u);
        ++counts[sample.rows[0]];
    }
    EXPECT_LT(testing::chi_square_uniform(counts), testing::chi_square_bound(counts.size()));
}

// Pearson's statistic of observed counts against expected counts of the cells with some
// expectation; a cell with none must stay empty.
double chi_square(const std::vector<std::uint64_t>& observed, const std::vector<double>& expected) {
    double statistic = 0.0;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] == 0.0) {
            EXPECT_EQ(observed[i], 0u) << "a row of weight zero was drawn: " << i;
            continue;
        }
        const double diff = static_cast<double>(observed[i]) - expected[i];
        statistic += diff * diff / expected[i];
    }
    return statistic;
}

// Integer weights draw as repeated rows would: each draw takes a row with probability weight
// over total, with replacement for every draw and, without replacement, for the first one
// (the later ones follow the weights of the rows not yet drawn). Rows of weight zero never.
TEST(WeightedSampledRows, DrawsRowsInProportionToTheirWeights) {
    const std::vector<double> weights = {2.0, 0.0, 1.0, 3.0, 0.0, 6.0, 0.5};
    const RowWeights prepared = prepare_weights(weights);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    struct Case {
        const char* name;
        Config config;
        std::uint64_t sample_rows;
        int samples;
    };
    const Case cases[] = {
        {"with replacement", config_with(1.0f, std::nullopt, std::nullopt, true, false), 7, 3000},
        {"first draw without replacement", config_with(std::nullopt, std::nullopt, 1, false, false),
         1, 20000},
    };
    for (const Case& c : cases) {
        const Config& config = c.config;
        Rng rng = Rng::from_seed(21);
        std::vector<std::uint64_t> counts(weights.size());
        for (int i = 0; i < c.samples; ++i) {
            const RowSample sample =
                sampled_rows_with_mask(weights.size(), config, rng, false, &prepared);
            ASSERT_EQ(sample.rows.size(), c.sample_rows) << c.name;
            for (const std::uint32_t row : sample.rows) {
                ++counts[row];
            }
        }
        std::vector<double> expected(weights.size());
        const double draws = static_cast<double>(c.samples) * static_cast<double>(c.sample_rows);
        for (std::size_t r = 0; r < weights.size(); ++r) {
            expected[r] = draws * weights[r] / total;
        }
        EXPECT_LT(chi_square(counts, expected), testing::chi_square_bound(5)) << c.name;
    }
}

TEST(WeightedSampledRows, WithoutReplacementDrawsDistinctRowsOfPositiveWeightOnly) {
    std::vector<double> weights(300, 1.0);
    for (std::size_t r = 0; r < weights.size(); r += 3) {
        weights[r] = 0.0;
    }
    weights[7] = 1e-300;  // tiny but positive: drawn when every positive row is
    const RowWeights prepared = prepare_weights(weights);
    EXPECT_EQ(prepared.positive, 200u);
    for (const std::uint64_t size : {50u, 200u, 290u}) {
        const Config config = config_with(std::nullopt, std::nullopt, size, false, true);
        Rng rng = Rng::from_seed(size);
        const RowSample sample = sampled_rows_with_mask(300, config, rng, true, &prepared);
        const std::set<std::uint32_t> distinct(sample.rows.begin(), sample.rows.end());
        ASSERT_EQ(sample.rows.size(), std::min<std::uint64_t>(size, 200)) << size;
        EXPECT_EQ(distinct.size(), sample.rows.size()) << size;
        for (std::uint32_t row = 0; row < 300; ++row) {
            EXPECT_EQ(sample.in_bag[row] != 0, distinct.contains(row)) << size << " " << row;
            if (weights[row] == 0.0) {
                EXPECT_FALSE(distinct.contains(row)) << size << " " << row;
            }
        }
        EXPECT_EQ(distinct.contains(7), size >= 200) << size;
    }
}

TEST(CheckSampleWeights, NeedsOneFiniteNonNegativeWeightPerRowNotAllZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> weights;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {{1.0, 0.0, 2.5}, nullptr},
        {{1.0, 2.0}, "sample_weight must have one weight per row"},
        {{1.0, 2.0, 3.0, 4.0}, "sample_weight must have one weight per row"},
        {{1.0, -0.5, 2.0}, "sample weights must all be finite and non-negative"},
        {{1.0, nan, 2.0}, "sample weights must all be finite and non-negative"},
        {{inf, 1.0, 2.0}, "sample weights must all be finite and non-negative"},
        {{0.0, -0.0, 0.0}, "sample weights must not all be zero"},
    };
    for (const Case& c : cases) {
        const Status status = check_sample_weights(c.weights, 3);
        if (c.message == nullptr) {
            EXPECT_TRUE(status) << c.weights.size();
        } else {
            ASSERT_FALSE(status) << c.message;
            EXPECT_EQ(status.error().message, c.message);
        }
    }
}

TEST(SampleFeatures, DrawsTheRuleCountOfDistinctFeatures) {
    FeatureSampler sampler;
    std::vector<std::uint32_t> out;
    Rng rng = Rng::from_seed(6);
    sample_features(10, MaxFeatures{MaxFeatures::SquareRoot{}}, nullptr, rng, sampler, out);
    EXPECT_EQ(out.size(), 3u);
    sample_features(10, MaxFeatures{MaxFeatures::Fraction{0.01f}}, nullptr, rng, sampler, out);
    EXPECT_EQ(out.size(), 1u);
    sample_features(10, MaxFeatures{MaxFeatures::Fraction{1.0f}}, nullptr, rng, sampler, out);
    std::vector<std::uint32_t> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SampleFeatures, DrawsWholeGroupsUniformly) {
    const std::vector<FeatureGroup> groups{{{0, 2}}, {{1}}};
    FeatureSampler sampler;
    std::vector<std::uint32_t> out;
    Rng rng = Rng::from_seed(10);
    std::vector<std::uint64_t> counts(2);
    for (int i = 0; i < 10000; ++i) {
        sample_features(3, MaxFeatures{MaxFeatures::Fraction{0.5f}}, &groups, rng, sampler, out);
        if (out == std::vector<std::uint32_t>{0, 2}) {
            ++counts[0];
        } else {
            ASSERT_EQ(out, std::vector<std::uint32_t>{1});
            ++counts[1];
        }
    }
    EXPECT_LT(testing::chi_square_uniform(counts), testing::chi_square_bound(counts.size()));
}

TEST(TreeSeeds, AreTheMasterGeneratorsDrawsInOrder) {
    Config config;
    config.n_trees = 4;
    config.seed = 42;
    Rng rng = Rng::from_seed(42);
    const std::vector<std::uint64_t> seeds = tree_seeds(config);
    ASSERT_EQ(seeds.size(), 4u);
    for (const auto seed : seeds) {
        EXPECT_EQ(seed, rng.next_u64());
    }
    config.seed.reset();
    EXPECT_NE(tree_seeds(config), tree_seeds(config));
}

// A fit from first_tree k grows trees k onward of the sequence, across buffer refills.
TEST(TreeSeeds, FirstTreeContinuesTheSequence) {
    Config whole;
    whole.n_trees = 300;
    whole.seed = 7;
    const std::vector<std::uint64_t> all = tree_seeds(whole);
    for (const std::uint64_t first : {0u, 1u, 31u, 32u, 33u, 64u, 250u}) {
        Config part = whole;
        part.first_tree = first;
        part.n_trees = 50;
        const std::vector<std::uint64_t> expected(all.begin() + first, all.begin() + first + 50);
        EXPECT_EQ(tree_seeds(part), expected) << first;
    }
}

}  // namespace
}  // namespace velmoraine
