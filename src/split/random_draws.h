// The random-splitter draws shared by every split search. The number of draws is
//   max(4, trunc(sqrt(k) * window / cutoff_divisor)), at most k * count,
// for k sampled features. Each draw picks a sampled feature and a row of the whole node; the
// row's code becomes an ordered threshold unless that (feature, code) pair was drawn before.
// Example: k = 9, window 320, divisor 10 gives 96 draws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/matrix.h"
#include "common/rng.h"
#include "split/split_scratch.h"

namespace velmoraine {

// Draws made at a node of `count` rows with `sampled` features and the given window.
[[nodiscard]] std::uint64_t random_draw_count(std::size_t sampled, std::size_t count,
                                              std::size_t window, float cutoff_divisor);

// Makes the draws of the node rows[start, start + count) over `features` and calls
// on_new(feature, code) for every pair not drawn before at this node, in draw order.
template <class OnNew>
void draw_random_pairs(const MatrixView<std::uint32_t>& codes,
                       std::span<const std::uint64_t> cutoff_offsets,
                       std::span<const std::uint32_t> features, std::span<const std::uint32_t> rows,
                       std::size_t start, std::size_t count, std::size_t window,
                       float cutoff_divisor, Rng& rng, PairSet& drawn, OnNew&& on_new) {
    const std::size_t sampled = features.size();
    const std::uint64_t draws = random_draw_count(sampled, count, window, cutoff_divisor);
    // Distinct pairs are bounded by the draws and by the sampled features' codes.
    std::uint64_t codes_total = 0;
    for (const std::uint32_t feature : features) {
        codes_total += cutoff_offsets[feature + 1] - cutoff_offsets[feature];
    }
    drawn.reset(static_cast<std::size_t>(std::min(draws, codes_total)));
    for (std::uint64_t d = 0; d < draws; ++d) {
        const std::uint32_t feature = features[rng.below(sampled)];
        const std::uint32_t row = rows[start + static_cast<std::size_t>(rng.below(count))];
        const std::uint32_t code = codes(row, feature);
        if (drawn.insert(feature, code)) {
            on_new(feature, code);
        }
    }
}

}  // namespace velmoraine
