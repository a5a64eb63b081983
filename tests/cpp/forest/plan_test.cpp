#include "forest/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmoraine {
namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

FitPlanRequest request(std::uint64_t n_rows) {
    FitPlanRequest r;
    r.n_rows = n_rows;
    return r;
}

TEST(FitPlan, ComputesTreesSampleRowsAndEvaluationRows) {
    struct PlanCase {
        const char* name;
        FitPlanRequest request;
        FitPlan expected;
    };
    auto with = [](std::uint64_t n_rows, auto change) {
        FitPlanRequest r = request(n_rows);
        change(r);
        return r;
    };
    const PlanCase cases[] = {
        {"defaults", request(100), {64, 100, 100}},
        {"oob fraction", with(10, [](auto& r) { r.oob = true; }), {64, 8, 10}},
        {"half of many rows",
         with(3000000, [](auto& r) { r.bootstrap_fraction = 0.5f; }),
         {32, 1500000, 3000000}},
        {"fraction above one",
         with(1000,
              [](auto& r) {
                  r.n_trees = 10;
                  r.bootstrap_fraction = 1.5f;
                  r.replacement = true;
              }),
         {10, 1500, 1000}},
        {"tiny fraction", with(1000, [](auto& r) { r.bootstrap_fraction = 0.001f; }), {64, 1, 41}},
        {"bootstrap_max per output",
         with(1000,
              [](auto& r) {
                  r.bootstrap_max = 100;
                  r.output_dimensions = 3;
              }),
         {64, 300, 1000}},
        {"single precision rows", request(16777217), {32, 16777216, 16777217}},
        {"saturating maximum",
         with(50,
              [](auto& r) {
                  r.bootstrap_max = max;
                  r.output_dimensions = 2;
              }),
         {64, 50, 50}},
        {"evaluation rows below n_rows",
         with(1000000,
              [](auto& r) {
                  r.n_trees = 3;
                  r.bootstrap_max = 1000;
              }),
         {3, 1000, 1890}},
        {"saturating evaluation product",
         with(max, [](auto& r) { r.n_trees = max; }),
         {max, max, max / 100 + 1}},
    };
    for (const auto& c : cases) {
        const Result<FitPlan> plan = fit_plan(c.request);
        ASSERT_TRUE(plan) << c.name << ": " << plan.error().message;
        EXPECT_EQ(plan->n_trees, c.expected.n_trees) << c.name;
        EXPECT_EQ(plan->sample_rows, c.expected.sample_rows) << c.name;
        EXPECT_EQ(plan->evaluation_rows, c.expected.evaluation_rows) << c.name;
    }
}

TEST(FitPlan, ReportsTheFirstFailureInOrder) {
    struct FailCase {
        FitPlanRequest request;
        const char* message;
    };
    auto with = [](std::uint64_t n_rows, auto change) {
        FitPlanRequest r = request(n_rows);
        change(r);
        return r;
    };
    const FailCase cases[] = {
        {with(0,
              [](auto& r) {
                  r.n_trees = 0;
                  r.output_dimensions = 0;
              }),
         "X must contain at least one row"},
        {with(5,
              [](auto& r) {
                  r.n_trees = 0;
                  r.output_dimensions = 0;
              }),
         "n_trees must be greater than zero"},
        {with(5,
              [](auto& r) {
                  r.output_dimensions = 0;
                  r.bootstrap_fraction = nan;
              }),
         "output_dimensions must be greater than zero"},
        {with(5, [](auto& r) { r.bootstrap_fraction = nan; }),
         "bootstrap_fraction must be finite and greater than zero"},
        {with(5, [](auto& r) { r.bootstrap_fraction = -0.5f; }),
         "bootstrap_fraction must be finite and greater than zero"},
        {with(1000,
              [](auto& r) {
                  r.n_trees = 10;
                  r.bootstrap_fraction = 1.5f;
              }),
         "bootstrap_fraction cannot exceed 1 without replacement"},
        {with(1000, [](auto& r) { r.bootstrap_max = 0; }),
         "bootstrap_max must be greater than zero"},
    };
    for (const auto& c : cases) {
        const Result<FitPlan> plan = fit_plan(c.request);
        ASSERT_FALSE(plan) << c.message;
        EXPECT_EQ(plan.error().message, c.message);
    }
}

TEST(ResolveReplacement, GivenValueWinsElseSmallDataSamplesWithReplacement) {
    EXPECT_TRUE(resolve_replacement(9999, std::nullopt, false));
    EXPECT_FALSE(resolve_replacement(10000, std::nullopt, false));
    EXPECT_TRUE(resolve_replacement(39999, std::nullopt, true));
    EXPECT_FALSE(resolve_replacement(40000, std::nullopt, true));
    EXPECT_FALSE(resolve_replacement(5, false, false));
    EXPECT_TRUE(resolve_replacement(1000000, true, true));
}

}  // namespace
}  // namespace velmoraine
