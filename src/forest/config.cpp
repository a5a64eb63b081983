#include "forest/config.h"

#include <cmath>
#include <limits>

namespace velmoraine {

Status MaxFeatures::validate() const {
    if (const auto* fraction = std::get_if<Fraction>(&rule)) {
        const float value = fraction->value;
        if (!std::isfinite(value) || !(value > 0.0f) || value > 1.0f) {
            return fail("max_features fraction must be finite and in (0, 1]");
        }
    }
    return {};
}

std::size_t MaxFeatures::count(std::size_t count) const {
    std::size_t drawn = 0;
    if (const auto* fraction = std::get_if<Fraction>(&rule)) {
        const float scaled = fraction->value * static_cast<float>(count);
        drawn = scaled >= 1.0f ? static_cast<std::size_t>(scaled) : 0;
    } else {
        drawn = static_cast<std::size_t>(std::sqrt(static_cast<double>(count)));
    }
    if (drawn == 0) {
        return 1;
    }
    return drawn > count ? count : drawn;
}

float Config::effective_fraction() const {
    return bootstrap_fraction.value_or(default_fraction(oob));
}

Status Config::validate() const {
    if (n_trees == 0) {
        return fail("n_trees must be greater than zero");
    }
    if (min_node_size < 2) {
        return fail("min_node_size must be at least 2");
    }
    const float fraction = effective_fraction();
    if (!std::isfinite(fraction) || !(fraction > 0.0f)) {
        return fail("bootstrap_fraction must be finite and greater than zero");
    }
    if (fraction > 1.0f && !replacement) {
        return fail("bootstrap_fraction cannot exceed 1 without replacement");
    }
    if (bootstrap_max && *bootstrap_max == 0) {
        return fail("bootstrap_max must be greater than zero");
    }
    if (sample_rows && *sample_rows == 0) {
        return fail("sample_rows must be greater than zero");
    }
    if (max_node_samples < 2) {
        return fail("max_node_samples must be at least 2");
    }
    if (!std::isfinite(split_prior_rows) || split_prior_rows < 0.0f) {
        return fail("split_prior_rows must be finite and non-negative");
    }
    if (!(class_weight_power >= 0.0f && class_weight_power <= 1.0f)) {
        return fail("class_weight_power must be between zero and one");
    }
    if (!std::isfinite(cutoff_divisor) || !(cutoff_divisor > 0.0f)) {
        return fail("cutoff_divisor must be finite and greater than zero");
    }
    VLM_TRY(max_features.validate());
    if (max_depth && *max_depth == 0) {
        return fail("max_depth must be greater than zero");
    }
    if (first_tree > std::numeric_limits<std::uint64_t>::max() - n_trees) {
        return fail("first_tree plus n_trees must fit in 64 bits");
    }
    return {};
}

Status validate_batch(std::span<const Config> configs, std::optional<std::uint64_t> oob_rows) {
    if (configs.empty()) {
        return fail("batch must contain at least one configuration");
    }
    for (const Config& config : configs) {
        VLM_TRY(config.validate());
    }
    if (oob_rows && *oob_rows == 0) {
        return fail("OOB evaluation rows must be greater than zero");
    }
    return {};
}

}  // namespace velmoraine
