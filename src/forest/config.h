// The validated settings of one forest fit, shared by regression and classification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "common/error.h"

namespace velmoraine {

// How many features (or feature groups) each node considers.
struct MaxFeatures {
    struct SquareRoot {};
    struct Fraction {
        float value;
    };
    std::variant<SquareRoot, Fraction> rule;

    // Checks the fraction variant: finite and in (0, 1].
    [[nodiscard]] Status validate() const;

    // Number of candidates drawn from `count` features or groups, between 1 and `count`.
    [[nodiscard]] std::size_t count(std::size_t count) const;
};

// Every setting of one fit; a plain value with no defaults of its own.
struct Config {
    std::uint64_t n_trees = 0;
    std::uint64_t min_node_size = 0;
    std::optional<float> bootstrap_fraction;
    std::optional<std::uint64_t> bootstrap_max;
    std::optional<std::uint64_t> sample_rows;
    bool replacement = false;
    std::uint64_t max_node_samples = 0;
    float split_prior_rows = 0.0f;
    float class_weight_power = 0.0f;
    float cutoff_divisor = 0.0f;
    std::optional<std::uint64_t> seed;
    bool oob = false;
    bool random_splitter = false;
    MaxFeatures max_features{MaxFeatures::SquareRoot{}};
    // Depth at which a node becomes a leaf (the root has depth 0); absent: unlimited.
    std::optional<std::uint64_t> max_depth;
    // Index of the first tree in the seed's tree sequence: the fit grows trees first_tree to
    // first_tree + n_trees - 1 of it, so that fits of consecutive ranges combine into the whole.
    std::uint64_t first_tree = 0;

    // bootstrap_fraction, or 0.8 with out-of-bag estimates and 1.0 without.
    [[nodiscard]] float effective_fraction() const;

    // Checks every setting in a fixed order and reports the first failure.
    [[nodiscard]] Status validate() const;
};

// The fraction used when none is given.
[[nodiscard]] constexpr float default_fraction(bool oob) {
    return oob ? 0.8f : 1.0f;
}

// Checks a batch: not empty, every configuration valid, oob_rows not zero when given.
[[nodiscard]] Status validate_batch(std::span<const Config> configs,
                                    std::optional<std::uint64_t> oob_rows);

}  // namespace velmoraine
