#include "forest/plan.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "forest/config.h"

namespace velmoraine {
namespace {

constexpr std::uint64_t tree_budget_rows = 2000000;
constexpr std::uint64_t min_default_trees = 32;
constexpr std::uint64_t max_default_trees = 64;

}  // namespace

DefaultSettings default_settings(bool classification) {
    DefaultSettings settings;
    settings.max_features = classification ? 0.6 : 0.9;
    return settings;
}

bool resolve_replacement(std::uint64_t n_rows, std::optional<bool> replacement,
                         bool classification) {
    if (replacement) {
        return *replacement;
    }
    return n_rows < (classification ? 40000u : 10000u);
}

Result<FitPlan> fit_plan(const FitPlanRequest& request) {
    if (request.n_rows == 0) {
        return fail("X must contain at least one row");
    }
    if (request.n_trees && *request.n_trees == 0) {
        return fail("n_trees must be greater than zero");
    }
    if (request.output_dimensions == 0) {
        return fail("output_dimensions must be greater than zero");
    }
    const float fraction = request.bootstrap_fraction.value_or(default_fraction(request.oob));
    if (!std::isfinite(fraction) || !(fraction > 0.0f)) {
        return fail("bootstrap_fraction must be finite and greater than zero");
    }
    if (fraction > 1.0f && !request.replacement) {
        return fail("bootstrap_fraction cannot exceed 1 without replacement");
    }
    // In single precision on purpose: 16777217 rows at fraction 1 give 16777216.
    const std::uint64_t base =
        std::max<std::uint64_t>(truncate_to_u64(fraction * static_cast<float>(request.n_rows)), 1);
    std::uint64_t sample_rows = base;
    if (request.bootstrap_max) {
        if (*request.bootstrap_max == 0) {
            return fail("bootstrap_max must be greater than zero");
        }
        sample_rows =
            std::min(base, saturating_mul(*request.bootstrap_max, request.output_dimensions));
    }
    const std::uint64_t n_trees = request.n_trees.value_or(
        std::clamp(div_ceil(tree_budget_rows, sample_rows), min_default_trees, max_default_trees));
    const std::uint64_t evaluation_rows = std::min(
        div_ceil(saturating_mul(saturating_mul(n_trees, sample_rows), 63), 100), request.n_rows);
    return FitPlan{n_trees, sample_rows, evaluation_rows};
}

}  // namespace velmoraine
