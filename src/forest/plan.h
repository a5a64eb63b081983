// Planning helpers the package calls before a fit: its default settings, the replacement
// rule and the fit plan (tree count, per-tree sample size, out-of-bag evaluation rows).
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"

namespace velmoraine {

// The package's default training settings; absent values are resolved later by the caller.
struct DefaultSettings {
    std::optional<std::uint64_t> n_trees;
    std::uint64_t min_node_size = 8;
    std::optional<float> bootstrap_fraction;
    std::uint64_t bootstrap_max = 40000;
    std::optional<bool> replacement;
    std::uint64_t max_node_samples = 320;
    double split_prior_rows = 3.0;
    double class_weight_power = 0.75;
    double cutoff_divisor = 10.0;
    bool random_splitter = false;
    double max_features = 0.9;
    std::optional<std::uint64_t> seed;
    bool oob = false;
    std::uint64_t max_dummy_cardinality = 1;
    bool allow_new_missing = false;
};

[[nodiscard]] DefaultSettings default_settings(bool classification);

// `replacement` when given; otherwise sampling with replacement for small data only.
[[nodiscard]] bool resolve_replacement(std::uint64_t n_rows, std::optional<bool> replacement,
                                       bool classification);

struct FitPlanRequest {
    std::uint64_t n_rows = 0;
    std::optional<std::uint64_t> n_trees;
    std::optional<float> bootstrap_fraction;
    std::optional<std::uint64_t> bootstrap_max;
    bool replacement = false;
    bool oob = false;
    std::uint64_t output_dimensions = 1;
};

struct FitPlan {
    std::uint64_t n_trees = 0;
    std::uint64_t sample_rows = 0;
    std::uint64_t evaluation_rows = 0;
};

[[nodiscard]] Result<FitPlan> fit_plan(const FitPlanRequest& request);

}  // namespace velmoraine
