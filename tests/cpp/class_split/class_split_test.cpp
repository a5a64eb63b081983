#include "class_split/class_split.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "../class_fixture.h"
#include "class_split/class_tables.h"
#include "forest/sampling.h"

namespace velmoraine {
namespace {

using testing::ClassSet;
using testing::make_class_set;
using testing::plain_config;
using testing::random_class_set;

std::vector<std::uint32_t> identity_rows(std::size_t n) {
    std::vector<std::uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    return rows;
}

std::vector<std::uint64_t> class_counts(const ClassSet& set) {
    std::vector<std::uint64_t> counts(set.n_classes, 0);
    for (const std::uint32_t label : set.labels) {
        ++counts[label];
    }
    return counts;
}

// Searches the root of a tree whose sample is every row once.
std::optional<Split> search_root(const ClassSet& set, const Config& config,
                                 std::uint64_t seed = 1) {
    std::vector<std::uint32_t> rows = identity_rows(set.n_rows());
    ClassSplitScratch scratch;
    build_class_tables(class_counts(set), rows.size(), config.class_weight_power,
                       config.max_node_samples, scratch.tables);
    Rng rng = Rng::from_seed(seed);
    return find_class_split(set.data(), config, nullptr, rows, 0, rows.size(), rng, scratch);
}

// Minus the weighted mean entropy of the sides, straight from the definition.
double direct_score(const std::vector<double>& left, const std::vector<double>& right) {
    auto side = [](const std::vector<double>& weighted, double& total) {
        double sum = 0.0;
        total = 0.0;
        for (const double x : weighted) {
            sum += x > 0.0 ? x * std::log(x) : 0.0;
            total += x;
        }
        return sum - (total > 0.0 ? total * std::log(total) : 0.0);
    };
    double l = 0.0;
    double r = 0.0;
    const double s = side(left, l) + side(right, r);
    return s / (l + r);
}

TEST(ClassSplitTest, SeparatingTwoPairsGainsLnTwo) {
    const ClassSet set = make_class_set({{0, 0, 1, 1}}, {2}, {0, 0, 1, 1}, 2);
    const std::optional<Split> split = search_root(set, plain_config());
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, (Split{0, 1, SplitKind::ordered, split->gain}));
    // The parent scores -ln 2 and the separated children 0.
    EXPECT_EQ(split->gain, 0.0f - static_cast<float>(-std::log(2.0)));
    EXPECT_NEAR(split->gain, 0.6931f, 1e-4);
}

struct OneFeatureCase {
    const char* name;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> labels;
    std::uint64_t cutoffs;          // small enough for the histogram search
    std::optional<Split> expected;  // gain not compared
};

// Each case runs through the histogram search (the feature's own cutoff count) and through
// the sorted search (a cutoff count above the window); both reach the same winner.
TEST(ClassSplitTest, OneFeatureCandidatesAndTieRules) {
    const std::vector<OneFeatureCase> cases = {
        {"middle code isolated: equality",
         {0, 0, 1, 1, 2, 2},
         {0, 0, 1, 1, 0, 0},
         3,
         Split{0, 1, SplitKind::equality}},
        {"first code isolated: ordered at 1, never equality at 0",
         {0, 0, 1, 1, 2, 2},
         {1, 1, 0, 0, 0, 0},
         3,
         Split{0, 1, SplitKind::ordered}},
        {"last code isolated: ordered, never equality at the last code",
         {0, 0, 1, 1, 2, 2},
         {0, 0, 0, 0, 1, 1},
         3,
         Split{0, 2, SplitKind::ordered}},
        {"two cutoffs: only the ordered split at 1",
         {0, 1, 0, 1},
         {0, 1, 0, 1},
         2,
         Split{0, 1, SplitKind::ordered}},
        {"score equal to the parent is not taken", {0, 0, 1, 1}, {0, 1, 0, 1}, 2, std::nullopt},
        {"one cutoff: no candidate", {0, 0, 0, 0}, {0, 1, 0, 1}, 1, std::nullopt},
        {"codes all equal: no candidate", {3, 3, 3, 3}, {0, 1, 1, 0}, 5, std::nullopt},
    };
    for (const OneFeatureCase& c : cases) {
        for (const std::uint64_t cutoffs : {c.cutoffs, std::uint64_t{50}}) {
            const ClassSet set = make_class_set({c.codes}, {cutoffs}, c.labels, 2);
            const std::optional<Split> split = search_root(set, plain_config());
            ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.name << " k=" << cutoffs;
            if (split) {
                EXPECT_EQ(split->feature, c.expected->feature) << c.name << " k=" << cutoffs;
                EXPECT_EQ(split->code, c.expected->code) << c.name << " k=" << cutoffs;
                EXPECT_EQ(split->kind, c.expected->kind) << c.name << " k=" << cutoffs;
                EXPECT_GT(split->gain, 0.0f) << c.name;
            }
        }
    }
}

// A feature whose codes stand for runs of values splits by order alone, also where one-row
// codes would have offered equality candidates.
TEST(ClassSplitTest, AFeatureOfInexactCodesSplitsByOrderAlone) {
    const bool inexact[] = {false};
    const std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> cases = {
        {{0, 0, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0}},
        {{0, 1, 2, 3, 4}, {0, 0, 1, 0, 0}},
    };
    for (const auto& [codes, labels] : cases) {
        for (const std::uint64_t cutoffs : {std::uint64_t{5}, std::uint64_t{50}}) {
            ClassSet set = make_class_set({codes}, {cutoffs}, labels, 2);
            EXPECT_EQ(search_root(set, plain_config())->kind, SplitKind::equality) << cutoffs;
            set.features.exact_features = inexact;
            const std::optional<Split> split = search_root(set, plain_config());
            ASSERT_TRUE(split) << cutoffs;
            EXPECT_EQ(split->kind, SplitKind::ordered) << cutoffs;
        }
    }
}

// Codes 0, 1, 2 hold two rows of classes 0, 1, 2: the equality split at 1 and the ordered
// splits at 1 and 2 each isolate one pure pair and score alike. A histogram visits the
// equality candidate at 1 first, a sorted search the ordered one. A feature gets a histogram
// when k * n_classes <= B * window; window 6 has bit length 3, so the limit is 18.
TEST(ClassSplitTest, HistogramRuleWeighsClassesAgainstTheBitLengthOfTheWindow) {
    struct Case {
        std::size_t n_classes;  // classes beyond 3 are absent and weigh nothing
        std::uint64_t cutoffs;
        Split expected;
    };
    const std::vector<Case> cases = {
        {3, 3, Split{0, 1, SplitKind::equality}},  // 9 <= 18: histogram
        {6, 3, Split{0, 1, SplitKind::equality}},  // 18 <= 18: histogram
        {7, 3, Split{0, 1, SplitKind::ordered}},   // 21 > 18: sorted
        {3, 7, Split{0, 1, SplitKind::ordered}},   // more codes than rows: sorted
    };
    for (const Case& c : cases) {
        const ClassSet set =
            make_class_set({{0, 0, 1, 1, 2, 2}}, {c.cutoffs}, {0, 0, 1, 1, 2, 2}, c.n_classes);
        const std::optional<Split> split = search_root(set, plain_config());
        ASSERT_TRUE(split) << c.n_classes << " classes, k=" << c.cutoffs;
        EXPECT_EQ(split->code, c.expected.code) << c.n_classes << " classes, k=" << c.cutoffs;
        EXPECT_EQ(split->kind, c.expected.kind) << c.n_classes << " classes, k=" << c.cutoffs;
        // Either way one pure pair is cut off: gain ln 3 - (2/3) ln 2.
        EXPECT_NEAR(split->gain, std::log(3.0) - 2.0 / 3.0 * std::log(2.0), 1e-6);
    }
}

// A reference search from the definitions: every candidate in the documented visiting order
// scored from its weighted side counts, the first strictly better one kept.
std::optional<Split> reference_search(const ClassSet& set, const Config& config,
                                      std::uint64_t seed) {
    const std::size_t n = set.n_rows();
    const std::size_t n_classes = set.n_classes;
    const std::vector<double> weights = class_weights(class_counts(set), config.class_weight_power);
    Rng rng = Rng::from_seed(seed);
    FeatureSampler sampler;
    std::vector<std::uint32_t> order;
    sample_features(set.features.n_features, config.max_features, nullptr, rng, sampler, order);

    auto score_of = [&](std::uint32_t feature, std::uint32_t code, SplitKind kind,
                        std::size_t& left_rows) {
        std::vector<double> left(n_classes, 0.0);
        std::vector<double> right(n_classes, 0.0);
        left_rows = 0;
        for (std::size_t r = 0; r < n; ++r) {
            const std::uint32_t c = set.features.codes[r * set.features.n_features + feature];
            const bool goes = goes_left(c, code, kind);
            (goes ? left : right)[set.labels[r]] += weights[set.labels[r]];
            left_rows += goes ? 1 : 0;
        }
        return static_cast<float>(direct_score(left, right));
    };
    std::vector<double> all(n_classes, 0.0);
    for (const std::uint32_t label : set.labels) {
        all[label] += weights[label];
    }
    const float parent = static_cast<float>(direct_score(all, std::vector<double>(n_classes)));
    float best = parent;
    std::optional<Split> chosen;
    auto offer = [&](std::uint32_t feature, std::uint32_t code, SplitKind kind) {
        std::size_t left_rows = 0;
        const float score = score_of(feature, code, kind, left_rows);
        if (left_rows >= 1 && left_rows < n && score > best) {
            best = score;
            chosen = Split{feature, code, kind, 0.0f};
        }
    };
    for (const std::uint32_t f : order) {
        const std::uint64_t k = set.features.cutoff_offsets[f + 1] - set.features.cutoff_offsets[f];
        std::vector<std::size_t> per_code(k, 0);
        for (std::size_t r = 0; r < n; ++r) {
            ++per_code[set.features.codes[r * set.features.n_features + f]];
        }
        if (k < 2) {
            continue;
        }
        if (k <= n && k * n_classes <= std::bit_width(n) * n) {
            for (std::uint32_t b = 1; b < k; ++b) {
                if (b + 2 <= k && per_code[b] >= 1) {
                    offer(f, b, SplitKind::equality);
                }
                if (per_code[b] > 0) {
                    offer(f, b, SplitKind::ordered);
                }
            }
            continue;
        }
        std::vector<std::uint32_t> present;
        for (std::uint32_t v = 0; v < k; ++v) {
            if (per_code[v] > 0) {
                present.push_back(v);
            }
        }
        for (std::size_t i = 0; i < present.size(); ++i) {
            const std::uint32_t v = present[i];
            if (v != 0 && v + 1 < k) {
                offer(f, v, SplitKind::equality);
            }
            if (i + 1 < present.size()) {
                offer(f, present[i + 1], SplitKind::ordered);
            }
        }
    }
    if (chosen) {
        chosen->gain = std::max(0.0f, best - parent);
        if (!(chosen->gain > 0.0f)) {
            chosen.reset();
        }
    }
    return chosen;
}

TEST(ClassSplitTest, ExhaustiveSearchMatchesTheDefinitions) {
    struct Case {
        std::size_t rows;
        std::vector<std::uint64_t> cutoffs;
        std::size_t n_classes;
        float power;
    };
    const std::vector<Case> cases = {
        {7, {2, 3, 12}, 2, 0.0f},
        {40, {5, 3, 60, 2}, 3, 0.75f},
        {200, {9, 300, 4, 40}, 5, 1.0f},
        {120, {30, 8, 200}, 4, 0.5f},
        // Codes held by one row each, where sorted search takes one-row equality candidates.
        {200, {100000, 50000, 3}, 3, 0.75f},
        {64, {100000, 100000}, 2, 0.0f},
        {300, {100000, 7, 100000}, 7, 1.0f},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            const ClassSet set = random_class_set(c.rows, c.cutoffs, c.n_classes, seed, 400);
            Config config = plain_config();
            config.class_weight_power = c.power;
            config.max_features = MaxFeatures{MaxFeatures::Fraction{1.0f}};
            const std::optional<Split> found = search_root(set, config, seed);
            const std::optional<Split> expected = reference_search(set, config, seed);
            ASSERT_EQ(found.has_value(), expected.has_value()) << c.rows << " rows, seed " << seed;
            if (found) {
                EXPECT_EQ(found->feature, expected->feature) << c.rows << " rows, seed " << seed;
                EXPECT_EQ(found->code, expected->code) << c.rows << " rows, seed " << seed;
                EXPECT_EQ(found->kind, expected->kind) << c.rows << " rows, seed " << seed;
                EXPECT_NEAR(found->gain, expected->gain, 1e-5) << c.rows << " rows, seed " << seed;
            }
        }
    }
}

// A lone row of another class is best set apart by an equality split on its own code, also
// when another feature was searched first and set the best.
TEST(ClassSplitTest, OneRowEqualitySplitsMatchTheDefinitions) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> columns;
        std::vector<std::uint64_t> cutoffs;
        std::vector<std::uint32_t> labels;
    };
    const std::vector<Case> cases = {
        {"one feature", {{3, 8, 13, 18, 23, 28, 33, 38, 43}}, {50}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"after a weaker feature",
         {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {40, 11, 29, 7, 33, 18, 2, 25, 14}},
         {60, 60},
         {0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"lone rows of two classes",
         {{9, 2, 7, 4, 5, 6, 3, 8, 1, 10}, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}},
         {70, 200},
         {0, 0, 0, 2, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ClassSet set = make_class_set(c.columns, c.cutoffs, c.labels, 3);
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            Config config = plain_config();
            config.class_weight_power = 0.5f;
            const std::optional<Split> found = search_root(set, config, seed);
            const std::optional<Split> expected = reference_search(set, config, seed);
            ASSERT_EQ(found.has_value(), expected.has_value()) << c.name << ", seed " << seed;
            if (found) {
                EXPECT_EQ(found->feature, expected->feature) << c.name << ", seed " << seed;
                EXPECT_EQ(found->code, expected->code) << c.name << ", seed " << seed;
                EXPECT_EQ(found->kind, expected->kind) << c.name << ", seed " << seed;
            }
        }
    }
}

// A node of thousands of sampled features searches them slab after slab, holding no more
// histograms and window keys than slab_bytes (and the vectors' growth); the split is still the
// first best in sampled order: the one telling feature wherever it falls, and among equal
// features the first sampled.
TEST(ClassSplitTest, WideNodesSearchInSlabsOfBoundedKeys) {
    constexpr std::size_t rows = 400;
    constexpr std::size_t features = 8000;  // 51 MB of window and ranked keys at once
    Rng codes_rng = Rng::from_seed(29);
    std::vector<std::uint32_t> noisy(rows);
    std::vector<std::uint32_t> telling(rows);
    std::vector<std::uint32_t> labels(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        labels[r] = static_cast<std::uint32_t>(r % 2);
        noisy[r] = static_cast<std::uint32_t>(codes_rng.below(1000));
        telling[r] = static_cast<std::uint32_t>(labels[r] == 0 ? codes_rng.below(500)
                                                               : 500 + codes_rng.below(500));
    }
    const std::vector<std::uint64_t> cutoffs(features, 1000);
    for (const std::optional<std::size_t> informative :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{7000},
          std::optional<std::size_t>{3}}) {
        std::vector<std::vector<std::uint32_t>> columns(features, noisy);
        if (informative) {
            columns[*informative] = telling;
        }
        const ClassSet set = make_class_set(columns, cutoffs, labels, 2);
        const Config config = plain_config();
        Rng replay = Rng::from_seed(1);
        FeatureSampler sampler;
        std::vector<std::uint32_t> order;
        sample_features(features, config.max_features, nullptr, replay, sampler, order);
        std::vector<std::uint32_t> node = identity_rows(rows);
        ClassSplitScratch scratch;
        build_class_tables(class_counts(set), rows, config.class_weight_power,
                           config.max_node_samples, scratch.tables);
        Rng rng = Rng::from_seed(1);
        const std::optional<Split> found =
            find_class_split(set.data(), config, nullptr, node, 0, rows, rng, scratch);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->feature, informative ? *informative : order[0]);
        const std::size_t held = (scratch.window_keys.capacity() + scratch.ranked_keys.capacity()) *
                                     sizeof(std::uint64_t) +
                                 scratch.histogram.capacity() * sizeof(std::uint32_t);
        EXPECT_LE(held, 2 * slab_bytes);
    }
}

TEST(EvaluationWindowTest, CountsTheWindowAndDrawsOnlyWhenItIsSmaller) {
    const std::vector<std::uint32_t> labels = {0, 1, 1, 2, 0, 1, 1, 1};
    const std::vector<std::uint32_t> rows = identity_rows(labels.size());
    ClassSplitScratch scratch;
    build_class_tables(std::vector<std::uint64_t>{2, 5, 1}, 8, 0.5f, 320, scratch.tables);

    Rng rng = Rng::from_seed(3);
    Rng untouched = rng;
    const ClassWindow whole = evaluation_window(labels, rows, 0, 8, 3, 8, rng, scratch);
    EXPECT_EQ(rng.next_u64(), untouched.next_u64());  // no draw
    EXPECT_EQ(whole.start, 0u);
    EXPECT_EQ(scratch.window_counts, (std::vector<std::uint32_t>{2, 5, 1}));
    double weight = 0.0;
    double table_sum = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
        weight += scratch.tables.weights[j] * scratch.window_counts[j];
        table_sum += scratch.tables.term(j, scratch.window_counts[j]);
    }
    EXPECT_DOUBLE_EQ(whole.weight, weight);
    EXPECT_NEAR(whole.weight, 8.0, 1e-12);  // the weights keep the sample's size
    EXPECT_DOUBLE_EQ(whole.table_sum, table_sum);

    Rng drawing = Rng::from_seed(3);
    Rng expected = drawing;
    const ClassWindow part = evaluation_window(labels, rows, 1, 7, 3, 4, drawing, scratch);
    const std::size_t start = 1 + static_cast<std::size_t>(expected.below(4));
    EXPECT_EQ(part.start, start);  // one draw over [0, count - window]
    EXPECT_EQ(drawing.next_u64(), expected.next_u64());
    std::vector<std::uint32_t> counts(3, 0);
    for (std::size_t i = start; i < start + 4; ++i) {
        ++counts[labels[i]];
    }
    EXPECT_EQ(scratch.window_counts, counts);
    EXPECT_EQ(part.length, 4u);
}

TEST(RandomSplitterTest, OneCodeFeatureNeverSplits) {
    const ClassSet set = make_class_set({{0, 0, 0, 0, 0, 0}}, {1}, {0, 1, 0, 1, 1, 0}, 2);
    Config config = plain_config();
    config.random_splitter = true;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        EXPECT_FALSE(search_root(set, config, seed)) << seed;
    }
}

// The drawn split's gain is the definition's score of its partition minus the parent's.
TEST(RandomSplitterTest, GainOfTheDrawnSplitFollowsTheDefinition) {
    Config config = plain_config();
    config.random_splitter = true;
    config.class_weight_power = 0.75f;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const ClassSet set = random_class_set(150, {12, 40, 3}, 3, seed, 200);
        const std::optional<Split> split = search_root(set, config, seed);
        ASSERT_TRUE(split) << seed;
        EXPECT_EQ(split->kind, SplitKind::ordered);
        const std::vector<double> weights = class_weights(class_counts(set), 0.75f);
        std::vector<double> left(3, 0.0);
        std::vector<double> right(3, 0.0);
        std::vector<double> all(3, 0.0);
        for (std::size_t r = 0; r < set.n_rows(); ++r) {
            const std::uint32_t code = set.features.codes[r * 3 + split->feature];
            const std::uint32_t label = set.labels[r];
            (code < split->code ? left : right)[label] += weights[label];
            all[label] += weights[label];
        }
        const float parent = static_cast<float>(direct_score(all, std::vector<double>(3)));
        const float score = static_cast<float>(direct_score(left, right));
        EXPECT_NEAR(split->gain, score - parent, 1e-5) << seed;
    }
}

}  // namespace
}  // namespace velmoraine
