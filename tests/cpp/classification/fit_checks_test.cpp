#include "classification/fit_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "../class_fixture.h"

namespace velmoraine {
namespace {

using testing::make_class_set;
using testing::plain_config;

constexpr const char* combined_message =
    "classification targets must use at least two classes in 0..n_classes";

TEST(ClassificationFitChecksTest, LabelMessagesDependOnTheKindOfFit) {
    const std::vector<std::uint32_t> codes = {0, 1, 0};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> labels;
        std::size_t n_classes;
        bool tracking;
        const char* message;  // null: passes
    };
    const std::vector<Case> cases = {
        {"one class", {0, 0, 0}, 1, false, "classification requires at least two classes"},
        {"no class", {0, 0, 0}, 0, false, "classification requires at least two classes"},
        {"label equal to n_classes",
         {0, 2, 1},
         2,
         false,
         "targets contain a class outside 0..n_classes"},
        {"one class, tracking rows", {0, 0, 0}, 1, true, combined_message},
        {"label out of range, tracking rows", {0, 2, 1}, 2, true, combined_message},
        {"valid", {0, 2, 1}, 3, false, nullptr},
        {"valid with tracking rows", {0, 1, 1}, 2, true, nullptr},
    };
    const std::vector<std::uint64_t> group_ids = {0};
    const std::vector<std::uint64_t> tracking = {2, 0};
    Config config = plain_config();
    config.oob = true;
    for (const Case& c : cases) {
        const auto set = make_class_set({codes}, {2}, c.labels, c.n_classes);
        const auto checked = check_classification_fit(
            set.data(), group_ids, config,
            c.tracking ? std::optional<std::span<const std::uint64_t>>(tracking) : std::nullopt);
        if (c.message == nullptr) {
            EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error().message);
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message, c.message) << c.name;
        }
    }
}

// Each check runs only when every earlier one passed.
TEST(ClassificationFitChecksTest, SingleFitChecksRunInOrder) {
    const std::vector<std::uint64_t> one_group = {0};
    const std::vector<std::uint64_t> empty;
    const std::vector<std::uint64_t> out_of_range = {3};
    Config invalid = plain_config();
    invalid.min_node_size = 1;
    Config no_oob = plain_config();
    Config with_oob = plain_config();
    with_oob.oob = true;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> labels;
        std::size_t n_classes;
        Config config;
        std::vector<std::uint64_t> group_ids;
        std::optional<std::vector<std::uint64_t>> tracking;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"data before labels",
         {0, 1},
         1,
         invalid,
         one_group,
         std::nullopt,
         "X has 3 rows but y has 2 values"},
        {"labels before the configuration",
         {0, 1, 5},
         2,
         invalid,
         one_group,
         std::nullopt,
         "targets contain a class outside 0..n_classes"},
        {"configuration before groups",
         {0, 1, 1},
         2,
         invalid,
         empty,
         std::nullopt,
         "min_node_size must be at least 2"},
        {"groups before tracking rows",
         {0, 1, 1},
         2,
         no_oob,
         empty,
         empty,
         "expected 1 feature group ids, got 0"},
        {"tracking rows need oob",
         {0, 1, 1},
         2,
         no_oob,
         one_group,
         one_group,
         "tracking rows require oob=true"},
        {"tracking rows empty",
         {0, 1, 1},
         2,
         with_oob,
         one_group,
         empty,
         "tracking rows are empty or out of range"},
        {"tracking rows out of range",
         {0, 1, 1},
         2,
         with_oob,
         one_group,
         out_of_range,
         "tracking rows are empty or out of range"},
    };
    for (const Case& c : cases) {
        auto set = make_class_set({{0, 1, 0}}, {2}, {0, 1, 0}, c.n_classes);
        set.labels = c.labels;
        std::optional<std::span<const std::uint64_t>> tracking;
        if (c.tracking) {
            tracking = *c.tracking;
        }
        const auto checked = check_classification_fit(set.data(), c.group_ids, c.config, tracking);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().message, c.message) << c.name;
    }
}

TEST(ClassificationFitChecksTest, BatchChecksTheBatchBeforeTheLabels) {
    const auto set = make_class_set({{0, 1, 0}}, {2}, {0, 1, 1}, 1);
    const std::vector<std::uint64_t> group_ids = {0};
    const std::vector<Config> configs = {plain_config()};
    const auto empty_batch = check_classification_batch(set.data(), group_ids, {}, std::nullopt);
    ASSERT_FALSE(empty_batch);
    EXPECT_NE(empty_batch.error().message, combined_message);
    const auto one_class = check_classification_batch(set.data(), group_ids, configs, std::nullopt);
    ASSERT_FALSE(one_class);
    EXPECT_EQ(one_class.error().message, combined_message);
}

TEST(ClassificationFitChecksTest, BootstrapMaxCountsRowsPerOutput) {
    struct Case {
        std::optional<std::uint64_t> bootstrap_max;
        std::uint64_t n_classes;
        std::optional<std::uint64_t> expected;
    };
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {100, 3, 200},     {100, 2, 100}, {100, 1, 100}, {std::nullopt, 5, std::nullopt},
        {max / 2, 4, max},  // saturates
    };
    for (const Case& c : cases) {
        Config config = plain_config();
        config.bootstrap_max = c.bootstrap_max;
        EXPECT_EQ(scaled_for_classes(config, c.n_classes).bootstrap_max, c.expected)
            << c.n_classes << " classes";
    }
}

}  // namespace
}  // namespace velmoraine
