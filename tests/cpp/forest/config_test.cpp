#include "forest/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace velmoraine {
namespace {

Config valid_config() {
    Config config;
    config.n_trees = 10;
    config.min_node_size = 8;
    config.bootstrap_max = 40000;
    config.max_node_samples = 320;
    config.split_prior_rows = 3.0f;
    config.class_weight_power = 0.75f;
    config.cutoff_divisor = 10.0f;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.9f}};
    return config;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct ConfigCase {
    const char* name;
    std::function<void(Config&)> change;
    const char* message;  // null: valid
};

TEST(Config, ValidateReportsTheFirstFailureInOrder) {
    const ConfigCase cases[] = {
        {"valid", [](Config&) {}, nullptr},
        {"no trees", [](Config& c) { c.n_trees = 0; }, "n_trees must be greater than zero"},
        {"no trees and small nodes",
         [](Config& c) {
             c.n_trees = 0;
             c.min_node_size = 1;
         },
         "n_trees must be greater than zero"},
        {"small nodes", [](Config& c) { c.min_node_size = 1; }, "min_node_size must be at least 2"},
        {"nan fraction", [](Config& c) { c.bootstrap_fraction = nan; },
         "bootstrap_fraction must be finite and greater than zero"},
        {"zero fraction", [](Config& c) { c.bootstrap_fraction = 0.0f; },
         "bootstrap_fraction must be finite and greater than zero"},
        {"infinite fraction",
         [](Config& c) {
             c.bootstrap_fraction = inf;
             c.replacement = true;
         },
         "bootstrap_fraction must be finite and greater than zero"},
        {"nan fraction despite sample_rows",
         [](Config& c) {
             c.bootstrap_fraction = nan;
             c.sample_rows = 5;
         },
         "bootstrap_fraction must be finite and greater than zero"},
        {"default fraction with oob", [](Config& c) { c.oob = true; }, nullptr},
        {"fraction one", [](Config& c) { c.bootstrap_fraction = 1.0f; }, nullptr},
        {"fraction above one", [](Config& c) { c.bootstrap_fraction = 1.0000001f; },
         "bootstrap_fraction cannot exceed 1 without replacement"},
        {"fraction above one with replacement",
         [](Config& c) {
             c.bootstrap_fraction = 1.5f;
             c.replacement = true;
         },
         nullptr},
        {"zero bootstrap_max", [](Config& c) { c.bootstrap_max = 0; },
         "bootstrap_max must be greater than zero"},
        {"zero sample_rows", [](Config& c) { c.sample_rows = 0; },
         "sample_rows must be greater than zero"},
        {"small window", [](Config& c) { c.max_node_samples = 1; },
         "max_node_samples must be at least 2"},
        {"zero prior", [](Config& c) { c.split_prior_rows = 0.0f; }, nullptr},
        {"negative zero prior", [](Config& c) { c.split_prior_rows = -0.0f; }, nullptr},
        {"tiny negative prior", [](Config& c) { c.split_prior_rows = -1e-30f; },
         "split_prior_rows must be finite and non-negative"},
        {"infinite prior", [](Config& c) { c.split_prior_rows = inf; },
         "split_prior_rows must be finite and non-negative"},
        {"power zero", [](Config& c) { c.class_weight_power = 0.0f; }, nullptr},
        {"power one", [](Config& c) { c.class_weight_power = 1.0f; }, nullptr},
        {"power above one", [](Config& c) { c.class_weight_power = 1.5f; },
         "class_weight_power must be between zero and one"},
        {"nan power", [](Config& c) { c.class_weight_power = nan; },
         "class_weight_power must be between zero and one"},
        {"zero divisor", [](Config& c) { c.cutoff_divisor = 0.0f; },
         "cutoff_divisor must be finite and greater than zero"},
        {"infinite divisor", [](Config& c) { c.cutoff_divisor = inf; },
         "cutoff_divisor must be finite and greater than zero"},
        {"fraction features one", [](Config& c) { c.max_features = {MaxFeatures::Fraction{1.0f}}; },
         nullptr},
        {"fraction features zero",
         [](Config& c) { c.max_features = {MaxFeatures::Fraction{0.0f}}; },
         "max_features fraction must be finite and in (0, 1]"},
        {"fraction features above one",
         [](Config& c) { c.max_features = {MaxFeatures::Fraction{1.5f}}; },
         "max_features fraction must be finite and in (0, 1]"},
        {"fraction features nan", [](Config& c) { c.max_features = {MaxFeatures::Fraction{nan}}; },
         "max_features fraction must be finite and in (0, 1]"},
        {"square root", [](Config& c) { c.max_features = {MaxFeatures::SquareRoot{}}; }, nullptr},
        {"depth one", [](Config& c) { c.max_depth = 1; }, nullptr},
        {"depth zero", [](Config& c) { c.max_depth = 0; }, "max_depth must be greater than zero"},
        {"depth zero after a bad fraction",
         [](Config& c) {
             c.max_depth = 0;
             c.max_features = {MaxFeatures::Fraction{0.0f}};
         },
         "max_features fraction must be finite and in (0, 1]"},
        {"last tree index at the limit",
         [](Config& c) { c.first_tree = ~std::uint64_t{0} - c.n_trees; }, nullptr},
        {"tree indices beyond 64 bits",
         [](Config& c) { c.first_tree = ~std::uint64_t{0} - c.n_trees + 1; },
         "first_tree plus n_trees must fit in 64 bits"},
    };
    for (const auto& c : cases) {
        Config config = valid_config();
        c.change(config);
        const Status status = config.validate();
        if (c.message == nullptr) {
            EXPECT_TRUE(status) << c.name << ": " << status.error().message;
        } else {
            ASSERT_FALSE(status) << c.name;
            EXPECT_EQ(status.error().message, c.message) << c.name;
        }
    }
}

TEST(MaxFeatures, CountIsClampedBetweenOneAndTheCount) {
    struct CountCase {
        MaxFeatures rule;
        std::size_t count;
        std::size_t expected;
    };
    const CountCase cases[] = {
        {{MaxFeatures::SquareRoot{}}, 10, 3},
        {{MaxFeatures::SquareRoot{}}, 16, 4},
        {{MaxFeatures::SquareRoot{}}, 1, 1},
        {{MaxFeatures::Fraction{0.01f}}, 10, 1},
        {{MaxFeatures::Fraction{1.0f}}, 10, 10},
        {{MaxFeatures::Fraction{0.9f}}, 20, 18},
        // 0.7f * 10 is 7.0000005 in single precision, truncated to 7.
        {{MaxFeatures::Fraction{0.7f}}, 10, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rule.count(c.count), c.expected) << c.count;
    }
}

TEST(ValidateBatch, ChecksEmptinessThenConfigsThenOobRows) {
    Config bad = valid_config();
    bad.n_trees = 0;
    Config also_bad = valid_config();
    also_bad.min_node_size = 0;
    const Config good = valid_config();

    EXPECT_EQ(validate_batch({}, 0).error().message,
              "batch must contain at least one configuration");
    const Config first_bad[] = {good, bad, also_bad};
    EXPECT_EQ(validate_batch(first_bad, 0).error().message, "n_trees must be greater than zero");
    const Config goods[] = {good, good};
    EXPECT_EQ(validate_batch(goods, 0).error().message,
              "OOB evaluation rows must be greater than zero");
    EXPECT_TRUE(validate_batch(goods, std::nullopt));
    EXPECT_TRUE(validate_batch(goods, 1));
}

}  // namespace
}  // namespace velmoraine
