// Drawing `amount` distinct indices uniformly from [0, length) without replacement.
//
// Three published methods, chosen by size so that cost follows `amount`, not `length`:
// - Floyd's permutation algorithm (Bentley and Floyd, "A sample of brilliance", 1987) for
//   small amounts: amount draws and a quadratic membership scan, no memory beyond the output.
//   Example, length 5, amount 2: j = 3 draws t in [0, 3], say 1 -> (1); j = 4 draws t in
//   [0, 4], say 1 again, already taken -> 4 goes right after 1 -> (1, 4).
// - A partial Fisher-Yates shuffle of [0, length) when the sample is a large part of the range.
// - Rejection sampling against a hash set of drawn indices when the range is much larger: a
//   flat open-addressing table of index + 1 (0 marks a free slot), at least twice the amount,
//   kept between draws, so that an insert allocates nothing.
// Each yields a uniformly chosen subset in uniformly random order and consumes only the
// given generator.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/rng.h"

namespace velmoraine {

// Reusable buffers of the index sampler; cleared, never shrunk, between draws.
template <class Index>
struct IndexSampler {
    std::vector<Index> pool;
    std::vector<std::uint64_t> seen;  // the rejection table: index + 1 per used slot, else 0

    // Amounts up to this use Floyd's method.
    static constexpr std::uint64_t floyd_limit = 48;
    // Ranges up to this multiple of the amount are shuffled in place.
    static constexpr std::uint64_t shuffle_ratio = 8;

    // Replaces `out` with `amount` (at most `length`) distinct indices of [0, length).
    void sample(Rng& rng, std::uint64_t length, std::uint64_t amount, std::vector<Index>& out) {
        out.clear();
        amount = std::min(amount, length);
        if (amount == 0) {
            return;
        }
        if (amount <= floyd_limit) {
            floyd(rng, length, amount, out);
        } else if (length / shuffle_ratio <= amount) {
            shuffle(rng, length, amount, out);
        } else {
            reject(rng, length, amount, out);
        }
    }

    void floyd(Rng& rng, std::uint64_t length, std::uint64_t amount, std::vector<Index>& out) {
        out.clear();
        // Built back to front (prepending becomes appending), reversed at the end.
        for (std::uint64_t j = length - amount; j < length; ++j) {
            const auto t = static_cast<Index>(rng.below(j + 1));
            const auto found = std::find(out.begin(), out.end(), t);
            if (found == out.end()) {
                out.push_back(t);
            } else {
                out.insert(found, static_cast<Index>(j));
            }
        }
        std::reverse(out.begin(), out.end());
    }

    void shuffle(Rng& rng, std::uint64_t length, std::uint64_t amount, std::vector<Index>& out) {
        pool.resize(length);
        for (std::uint64_t i = 0; i < length; ++i) {
            pool[i] = static_cast<Index>(i);
        }
        for (std::uint64_t i = 0; i < amount; ++i) {
            const std::uint64_t k = i + rng.below(length - i);
            std::swap(pool[i], pool[k]);
        }
        out.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(amount));
    }

    void reject(Rng& rng, std::uint64_t length, std::uint64_t amount, std::vector<Index>& out) {
        const std::uint64_t capacity = std::bit_ceil(2 * amount);
        const int shift = 64 - std::countr_zero(capacity);
        const std::uint64_t mask = capacity - 1;
        seen.assign(static_cast<std::size_t>(capacity), 0);
        out.clear();
        out.reserve(amount);
        while (out.size() < amount) {
            const std::uint64_t index = rng.below(length);
            // Fibonacci hashing spreads consecutive indices over the table (capacity >= 2).
            std::uint64_t slot = (index * 0x9E3779B97F4A7C15ULL) >> shift;
            while (seen[slot] != 0 && seen[slot] != index + 1) {
                slot = (slot + 1) & mask;
            }
            if (seen[slot] == 0) {
                seen[slot] = index + 1;
                out.push_back(static_cast<Index>(index));
            }
        }
    }
};

// All of [0, n_rows) ascending when amount >= n_rows (no generator touched); otherwise
// `amount` distinct indices drawn from stream `stream` of `seed` (or of a fresh seed).
[[nodiscard]] std::vector<std::uint64_t> uniform_sample_indices(std::uint64_t n_rows,
                                                                std::uint64_t amount,
                                                                std::optional<std::uint64_t> seed,
                                                                std::uint64_t stream);

}  // namespace velmoraine
