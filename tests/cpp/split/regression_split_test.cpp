#include "split/regression_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "../training_fixture.h"
#include "forest/sampling.h"

namespace velmoraine {
namespace {

using testing::make_set;
using testing::plain_config;
using testing::TrainingSet;

std::vector<std::uint32_t> identity_rows(std::size_t n) {
    std::vector<std::uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    return rows;
}

NodeSplit search_all(const TrainingSet& set, const Config& config, std::uint64_t seed = 1) {
    std::vector<std::uint32_t> rows = identity_rows(set.n_rows);
    Rng rng = Rng::from_seed(seed);
    SplitScratch scratch;
    return find_regression_split(set.data(), config, nullptr, rows, 0, rows.size(), rng, scratch);
}

struct OneFeatureCase {
    const char* name;
    std::vector<std::uint32_t> codes;
    std::vector<float> targets;
    std::uint64_t cutoffs;          // small enough for the histogram search
    std::optional<Split> expected;  // gain not compared
};

// Each case runs through the histogram search (the feature's own cutoff count) and through
// the sorted search (a cutoff count above the window); both visit the same winner.
TEST(RegressionSplitTest, OneFeatureCandidatesAndTieRules) {
    const std::vector<OneFeatureCase> cases = {
        {"middle code isolated: equality",
         {0, 0, 1, 1, 2, 2},
         {0, 0, 10, 10, 0, 0},
         3,
         Split{0, 1, SplitKind::equality}},
        {"first code isolated: ordered at 1, never equality at 0",
         {0, 0, 1, 1, 2, 2},
         {10, 10, 0, 0, 0, 0},
         3,
         Split{0, 1, SplitKind::ordered}},
        {"last code isolated: ordered, never equality at the last code",
         {0, 0, 1, 1, 2, 2},
         {0, 0, 0, 0, 10, 10},
         3,
         Split{0, 2, SplitKind::ordered}},
        {"two cutoffs: only the ordered split at 1",
         {0, 1, 0, 1},
         {0, 5, 0, 5},
         2,
         Split{0, 1, SplitKind::ordered}},
        {"equal scores: the first visited wins",
         {0, 0, 1, 1, 2, 2},
         {0, 0, 5, 5, 10, 10},
         3,
         Split{0, 1, SplitKind::ordered}},
        {"score equal to the parent is not taken", {0, 0, 1, 1}, {3, 3, 3, 3}, 2, std::nullopt},
        {"one cutoff: no candidate", {0, 0, 0, 0}, {1, 2, 3, 4}, 1, std::nullopt},
    };
    for (const OneFeatureCase& c : cases) {
        for (const std::uint64_t cutoffs : {c.cutoffs, std::uint64_t{50}}) {
            const TrainingSet set = make_set({c.codes}, {cutoffs}, c.targets);
            const NodeSplit found = search_all(set, plain_config());
            ASSERT_EQ(found.split.has_value(), c.expected.has_value()) << c.name << " " << cutoffs;
            if (c.expected) {
                EXPECT_EQ(found.split->feature, c.expected->feature) << c.name;
                EXPECT_EQ(found.split->code, c.expected->code) << c.name << " " << cutoffs;
                EXPECT_EQ(found.split->kind, c.expected->kind) << c.name << " " << cutoffs;
            }
        }
    }
}

// A feature whose codes stand for runs of values (bins) never splits on one code alone: at
// prediction, an equality would match the code's top value only.
TEST(RegressionSplitTest, AFeatureOfInexactCodesSplitsByOrderAlone) {
    const bool inexact[] = {false};
    for (const std::uint64_t cutoffs : {std::uint64_t{3}, std::uint64_t{50}}) {
        TrainingSet set = make_set({{0, 0, 1, 1, 2, 2}}, {cutoffs}, {0, 0, 10, 10, 0, 0});
        EXPECT_EQ(search_all(set, plain_config()).split->kind, SplitKind::equality) << cutoffs;
        set.exact_features = inexact;
        const NodeSplit found = search_all(set, plain_config());
        ASSERT_TRUE(found.split) << cutoffs;
        EXPECT_EQ(found.split->kind, SplitKind::ordered) << cutoffs;
        EXPECT_EQ(found.split->code, 1u) << cutoffs;
    }
}

TEST(RegressionSplitTest, GainAndWindowMeanOfAPerfectSplit) {
    const TrainingSet set = make_set({{0, 0, 1, 1}}, {2}, {0, 0, 10, 10});
    const NodeSplit found = search_all(set, plain_config());
    ASSERT_TRUE(found.split);
    // Both children have deviation 0, so the gain is the parent's deviation.
    const float s = 20.0f;
    const float q = 200.0f;
    EXPECT_FLOAT_EQ(found.split->gain, std::sqrt((q - s * s / 4.0f) / 3.0f));
    EXPECT_FLOAT_EQ(found.window_mean, s / 4.0f);
}

// Two rows that a feature separates split whatever offset their targets share, through both
// search methods; the gain is their deviation, |high - low| / sqrt(2), as without the offset.
TEST(RegressionSplitTest, TargetsWithALargeCommonOffsetStillSplit) {
    const std::vector<std::pair<float, float>> cases = {
        {0.0f, 0.01f}, {100.0f, 100.01f}, {1.0e6f, 1.0e6f + 0.125f}, {-3.0e7f, -3.0e7f + 4.0f}};
    for (const auto& [low, high] : cases) {
        for (const std::uint64_t cutoffs : {2u, 50u}) {
            const TrainingSet set = make_set({{0, 1}}, {cutoffs}, {low, high});
            const NodeSplit found = search_all(set, plain_config());
            ASSERT_TRUE(found.split) << low << " " << cutoffs;
            EXPECT_EQ(found.split->code, 1u) << low;
            EXPECT_EQ(found.split->kind, SplitKind::ordered) << low;
            EXPECT_FLOAT_EQ(found.split->gain, (high - low) / std::sqrt(2.0f)) << low;
            EXPECT_EQ(found.window_mean, (low + high) / 2.0f) << low;
        }
    }
}

// Two identical columns, one searched by histogram and one by sorting: the tie goes to the
// feature sampled first, so both methods compete in one sampled order.
TEST(RegressionSplitTest, FeaturesCompeteInSampledOrder) {
    const std::vector<std::uint32_t> column = {0, 0, 1, 1, 2, 2};
    const TrainingSet set = make_set({column, column}, {3, 50}, {0, 0, 5, 5, 9, 9});
    const Config config = plain_config();
    bool saw[2] = {false, false};
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        Rng replay = Rng::from_seed(seed);
        FeatureSampler sampler;
        std::vector<std::uint32_t> order;
        sample_features(2, config.max_features, nullptr, replay, sampler, order);
        const NodeSplit found = search_all(set, config, seed);
        ASSERT_TRUE(found.split);
        EXPECT_EQ(found.split->feature, order[0]) << seed;
        saw[order[0]] = true;
    }
    EXPECT_TRUE(saw[0] && saw[1]);
}

// Codes of histogram, sorted and single-code features, and a copy of feature 1 whose
// candidates tie with its own; the target follows features 1 and 2.
TrainingSet mixed_set(std::size_t n_rows) {
    const std::vector<std::uint64_t> cutoffs = {2, 40, 5000, 7, 1, 9000, 300, 40};
    Rng rng = Rng::from_seed(17);
    std::vector<std::vector<std::uint32_t>> columns(cutoffs.size());
    for (std::size_t f = 0; f + 1 < cutoffs.size(); ++f) {
        for (std::size_t r = 0; r < n_rows; ++r) {
            columns[f].push_back(static_cast<std::uint32_t>(rng.below(cutoffs[f])));
        }
    }
    columns.back() = columns[1];
    std::vector<float> targets(n_rows);
    for (std::size_t r = 0; r < n_rows; ++r) {
        targets[r] = static_cast<float>(columns[1][r] % 9) +
                     0.001f * static_cast<float>(columns[2][r]) +
                     static_cast<float>(rng.below(100)) / 100.0f;
    }
    return make_set(columns, cutoffs, std::move(targets));
}

// A large node searched in parts while workers are idle finds the split of the search in
// order, ties between parts included (the first part's candidate wins).
TEST(RegressionSplitTest, SearchInPartsFindsTheSplitOfTheSearchInOrder) {
    const TrainingSet set = mixed_set(3000);
    for (const float fraction : {1.0f, 0.6f}) {
        for (const std::size_t idle : {1u, 2u, 3u, 7u, 100u}) {
            for (std::uint64_t seed = 1; seed <= 6; ++seed) {
                Config config = plain_config();
                config.max_features = MaxFeatures{MaxFeatures::Fraction{fraction}};
                const NodeSplit in_order = search_all(set, config, seed);
                std::vector<std::uint32_t> rows = identity_rows(set.n_rows);
                Rng rng = Rng::from_seed(seed);
                SplitScratch scratch;
                const SpareWorkers spare(idle, 0);
                scratch.spare = &spare;
                const NodeSplit in_parts = find_regression_split(set.data(), config, nullptr, rows,
                                                                 0, rows.size(), rng, scratch);
                ASSERT_TRUE(in_order.split && in_parts.split);
                EXPECT_EQ(*in_parts.split, *in_order.split)
                    << fraction << " " << idle << " " << seed;
                EXPECT_EQ(in_parts.window_mean, in_order.window_mean);
            }
        }
    }
}

// Columns for a node wider than one slab of window keys: every feature a copy of one noisy
// column of 1,000 codes (so sorted, not counted in a histogram), but feature `informative`
// (none: no exception), whose codes are the row's target class.
std::vector<std::vector<std::uint32_t>> wide_columns(std::size_t n_rows, std::size_t n_features,
                                                     std::optional<std::size_t> informative) {
    Rng rng = Rng::from_seed(23);
    std::vector<std::uint32_t> noisy(n_rows);
    std::vector<std::uint32_t> telling(n_rows);
    for (std::size_t r = 0; r < n_rows; ++r) {
        noisy[r] = static_cast<std::uint32_t>(rng.below(1000));
        telling[r] = static_cast<std::uint32_t>(r % 2 == 0 ? rng.below(500) : 500 + rng.below(500));
    }
    std::vector<std::vector<std::uint32_t>> columns(n_features, noisy);
    if (informative) {
        columns[*informative] = telling;
    }
    return columns;
}

// A node of thousands of sampled features searches them slab after slab, holding no more
// window keys than slab_bytes (and the vectors' growth); the split is still the first best in
// sampled order: the one telling feature wherever it falls, and among equal features the
// first sampled.
TEST(RegressionSplitTest, WideNodesSearchInSlabsOfBoundedKeys) {
    constexpr std::size_t rows = 400;
    constexpr std::size_t features = 8000;  // 51 MB of window and ranked keys at once
    std::vector<float> targets(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        targets[r] = r % 2 == 0 ? 0.0f : 10.0f;
    }
    const std::vector<std::uint64_t> cutoffs(features, 1000);
    for (const std::optional<std::size_t> informative :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{7000},
          std::optional<std::size_t>{3}}) {
        const TrainingSet set =
            make_set(wide_columns(rows, features, informative), cutoffs, targets);
        const Config config = plain_config();
        Rng replay = Rng::from_seed(1);
        FeatureSampler sampler;
        std::vector<std::uint32_t> order;
        sample_features(features, config.max_features, nullptr, replay, sampler, order);
        std::vector<std::uint32_t> node = identity_rows(rows);
        Rng rng = Rng::from_seed(1);
        SplitScratch scratch;
        const NodeSplit found =
            find_regression_split(set.data(), config, nullptr, node, 0, rows, rng, scratch);
        ASSERT_TRUE(found.split);
        EXPECT_EQ(found.split->feature, informative ? *informative : order[0]);
        const std::size_t held = (scratch.window_keys.capacity() + scratch.ranked_keys.capacity()) *
                                     sizeof(std::uint64_t) +
                                 scratch.bins.capacity() * sizeof(HistogramBin);
        EXPECT_LE(held, 2 * slab_bytes);
    }
}

// A node larger than max_node_samples is scored on the window drawn after the feature sample.
TEST(RegressionSplitTest, SearchesOnlyTheEvaluationWindow) {
    const TrainingSet set = testing::random_set(40, {4, 60}, 3);
    Config config = plain_config();
    config.max_node_samples = 9;
    std::vector<std::uint32_t> rows = identity_rows(set.n_rows);
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Rng replay = Rng::from_seed(seed);
        FeatureSampler sampler;
        std::vector<std::uint32_t> features;
        sample_features(2, config.max_features, nullptr, replay, sampler, features);
        const std::size_t window_start = evaluation_start(5, 30, 9, replay);
        double sum = 0.0;
        for (std::size_t i = window_start; i < window_start + 9; ++i) {
            sum += set.targets[rows[i]];
        }
        Rng rng = Rng::from_seed(seed);
        SplitScratch scratch;
        const NodeSplit found =
            find_regression_split(set.data(), config, nullptr, rows, 5, 30, rng, scratch);
        EXPECT_EQ(found.window_mean, static_cast<float>(sum / 9.0)) << seed;
        EXPECT_EQ(rng.next_u32(), replay.next_u32()) << seed;  // the same draws were made
    }
}

TEST(RegressionSplitTest, RandomSplitterOneCodeFeatureNeverSplits) {
    Config config = plain_config();
    config.random_splitter = true;
    const TrainingSet set = make_set({{0, 0, 0, 0, 0}}, {1}, {1, 2, 3, 4, 5});
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        EXPECT_FALSE(search_all(set, config, seed).split) << seed;
    }
}

TEST(RegressionSplitTest, RandomSplitterTriesOrderedThresholdsFromTheNode) {
    Config config = plain_config();
    config.random_splitter = true;
    config.cutoff_divisor = 0.1f;  // draws capped at features times rows
    const std::vector<std::uint32_t> informative = {0, 1, 2, 3, 4, 5};
    const std::vector<std::uint32_t> noise = {0, 0, 7, 7, 0, 7};
    const TrainingSet set = make_set({informative, noise}, {6, 9}, {0, 0, 0, 10, 10, 10});
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const NodeSplit found = search_all(set, config, seed);
        ASSERT_TRUE(found.split) << seed;
        EXPECT_EQ(found.split->kind, SplitKind::ordered);
        const auto& column = found.split->feature == 0 ? informative : noise;
        EXPECT_NE(std::find(column.begin(), column.end(), found.split->code), column.end());
        EXPECT_NE(found.split->code, 0u);  // code 0 leaves no row on the left
    }
}

}  // namespace
}  // namespace velmoraine
