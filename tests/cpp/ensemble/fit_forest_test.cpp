// The fitting core of both forest kinds: what holds for regression holds for classification.
#include "ensemble/fit_forest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../class_fixture.h"
#include "../training_fixture.h"
#include "classification/classifier_forest.h"
#include "common/parallel.h"
#include "forest/forest.h"

namespace velmoraine {
namespace {

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Random data of each kind over the given cutoff counts; the forest's own fields by name.
struct Regression {
    using ForestType = Forest;
    struct Set {
        testing::TrainingSet set;
        std::vector<double> weights;
        [[nodiscard]] EncodedData data() const {
            EncodedData data = set.data();
            if (!weights.empty()) {
                data.sample_weight = weights;
            }
            return data;
        }
    };
    static Set make(std::size_t n_rows, const std::vector<std::uint64_t>& cutoffs) {
        return {testing::random_set(n_rows, cutoffs, 5), {}};
    }
    static const std::vector<float>& oob_values(const Forest& forest) {
        return forest.oob->prediction;
    }
    static bool same_tree(const Tree& a, const Tree& b) {
        return same_bits(a.nodes.records(), b.nodes.records());
    }
};

struct Classification {
    using ForestType = ClassifierForest;
    struct Set {
        testing::ClassSet set;
        std::vector<double> weights;
        [[nodiscard]] ClassData data() const {
            ClassData data = set.data();
            if (!weights.empty()) {
                data.sample_weight = weights;
            }
            return data;
        }
    };
    static Set make(std::size_t n_rows, const std::vector<std::uint64_t>& cutoffs) {
        return {testing::random_class_set(n_rows, cutoffs, 4, 5, 250), {}};
    }
    static const std::vector<float>& oob_values(const ClassifierForest& forest) {
        return forest.oob->decision_function;
    }
    static bool same_tree(const ClassTree& a, const ClassTree& b) {
        return same_bits(a.nodes.records(), b.nodes.records()) &&
               same_bits(a.leaf_values, b.leaf_values);
    }
};

template <class Kind>
class FitForestTest : public ::testing::Test {};

using Kinds = ::testing::Types<Regression, Classification>;
TYPED_TEST_SUITE(FitForestTest, Kinds);

Config oob_config(std::uint64_t n_trees) {
    Config config = testing::plain_config();
    config.n_trees = n_trees;
    config.oob = true;
    config.class_weight_power = 0.75f;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.7f}};
    return config;
}

template <class Kind>
void expect_same_forest(const typename Kind::ForestType& a, const typename Kind::ForestType& b,
                        const char* name) {
    ASSERT_EQ(a.trees.size(), b.trees.size()) << name;
    for (std::size_t t = 0; t < a.trees.size(); ++t) {
        EXPECT_TRUE(Kind::same_tree(a.trees[t], b.trees[t])) << name << " tree " << t;
    }
    EXPECT_TRUE(same_bits(a.feature_importances, b.feature_importances)) << name;
    ASSERT_EQ(a.oob.has_value(), b.oob.has_value()) << name;
    if (a.oob) {
        EXPECT_EQ(a.oob->indices, b.oob->indices) << name;
        EXPECT_EQ(a.oob->counts, b.oob->counts) << name;
    }
}

// A seeded fit gives the same forest, bit for bit, on one thread and on the whole pool.
TYPED_TEST(FitForestTest, SameForestWhateverTheThreadCount) {
    using Kind = TypeParam;
    typename Kind::Set set = Kind::make(700, {8, 60, 3, 200});
    const std::vector<FeatureGroup> groups =
        *group_features(4, std::vector<std::uint64_t>{0, 1, 0, 2});
    std::vector<double> weights(700);
    for (std::size_t r = 0; r < weights.size(); ++r) {
        weights[r] = static_cast<double>(r % 5) * 0.5;
    }
    struct Case {
        const char* name;
        Config config;
        const std::vector<FeatureGroup>* groups;
        bool weighted;
    };
    Config windowed = oob_config(24);
    windowed.max_node_samples = 40;
    windowed.split_prior_rows = 3.0f;
    Config random = oob_config(24);
    random.random_splitter = true;
    random.replacement = true;
    random.bootstrap_max = 500;
    Config shallow = oob_config(24);
    shallow.max_depth = 4;
    const std::vector<Case> cases = {
        {"exhaustive, windowed", windowed, nullptr, false},
        {"random splitter with replacement", random, nullptr, false},
        {"feature groups", oob_config(24), &groups, false},
        {"shallow and weighted", shallow, nullptr, true},
        {"weighted with replacement", random, nullptr, true},
    };
    for (const Case& c : cases) {
        set.weights = c.weighted ? weights : std::vector<double>{};
        const auto data = set.data();
        const auto serial = with_thread_limit(
            1, [&] { return fit_fixed(data, c.groups, c.config, std::nullopt, std::nullopt); });
        const auto pooled = fit_fixed(data, c.groups, c.config, std::nullopt, std::nullopt);
        ASSERT_TRUE(serial && pooled) << c.name;
        ASSERT_TRUE(serial->oob) << c.name;
        expect_same_forest<Kind>(*serial, *pooled, c.name);
        EXPECT_TRUE(same_bits(Kind::oob_values(*serial), Kind::oob_values(*pooled))) << c.name;
    }
}

// Fits of consecutive ranges of one seed's tree sequence combine into the fit of them all:
// the same trees and importances bit for bit, the same evaluation rows and counts, and the
// out-of-bag values up to rounding.
TYPED_TEST(FitForestTest, ConsecutiveTreeRangesCombineIntoTheWholeFit) {
    using Kind = TypeParam;
    typename Kind::Set set = Kind::make(300, {8, 40, 3, 90});
    std::vector<double> weights(300);
    for (std::size_t r = 0; r < weights.size(); ++r) {
        weights[r] = static_cast<double>(r % 4);
    }
    struct Case {
        const char* name;
        Config config;
        bool weighted;
    };
    Config random = oob_config(1);
    random.random_splitter = true;
    random.replacement = true;
    Config shallow = oob_config(1);
    shallow.max_depth = 3;
    shallow.oob = false;
    Config with_replacement = oob_config(1);
    with_replacement.replacement = true;
    const std::vector<Case> cases = {
        {"exhaustive with oob", oob_config(1), false},
        {"random splitter with replacement", random, false},
        {"shallow without oob", shallow, false},
        {"weighted with replacement", with_replacement, true},
        {"weighted without replacement", oob_config(1), true},
    };
    for (const Case& c : cases) {
        set.weights = c.weighted ? weights : std::vector<double>{};
        const auto data = set.data();
        const auto fit_range = [&](std::uint64_t first, std::uint64_t n) {
            Config config = c.config;
            config.first_tree = first;
            config.n_trees = n;
            auto forest = fit_fixed(data, nullptr, config, std::nullopt, std::nullopt);
            EXPECT_TRUE(forest) << c.name;
            return forest ? std::move(*forest) : typename Kind::ForestType{};
        };
        const auto whole = fit_range(0, 9);
        const auto first_two = combined(fit_range(0, 4), fit_range(4, 3));
        ASSERT_TRUE(first_two) << c.name;
        const auto parts = combined(*first_two, fit_range(7, 2));
        ASSERT_TRUE(parts) << c.name;
        expect_same_forest<Kind>(*parts, whole, c.name);
        if (!whole.oob) {
            continue;
        }
        const std::vector<float>& expected = Kind::oob_values(whole);
        const std::vector<float>& merged = Kind::oob_values(*parts);
        ASSERT_EQ(merged.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(merged[i])) << c.name << " " << i;
            } else {
                EXPECT_NEAR(merged[i], expected[i], 1e-4) << c.name << " " << i;
            }
        }
    }
}

// Rows of weight zero are never drawn, so every tree leaves them out; rows of weight three
// are drawn more often than rows of weight one, so they are left out less often.
TYPED_TEST(FitForestTest, SampleWeightsSteerEachTreesDraws) {
    using Kind = TypeParam;
    typename Kind::Set set = Kind::make(200, {8, 40});
    set.weights.resize(200);
    for (std::size_t r = 0; r < 200; ++r) {
        set.weights[r] = r % 2 == 0 ? 0.0 : (r % 4 == 1 ? 1.0 : 3.0);
    }
    for (const bool replacement : {false, true}) {
        Config config = oob_config(20);
        config.replacement = replacement;
        config.sample_rows = 60;
        const auto forest = fit_fixed(set.data(), nullptr, config, std::nullopt, std::nullopt);
        ASSERT_TRUE(forest && forest->oob);
        std::uint64_t out_light = 0;
        std::uint64_t out_heavy = 0;
        for (std::size_t i = 0; i < forest->oob->indices.size(); ++i) {
            const double weight = set.weights[forest->oob->indices[i]];
            if (weight == 0.0) {
                EXPECT_EQ(forest->oob->counts[i], 20u) << i;
            } else {
                (weight == 1.0 ? out_light : out_heavy) += forest->oob->counts[i];
            }
        }
        // 50 rows of each positive weight, 20 trees, 60 rows per tree.
        EXPECT_GT(out_light, out_heavy + 100) << replacement;
    }
}

}  // namespace
}  // namespace velmoraine
