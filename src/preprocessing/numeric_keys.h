// The pieces of a numeric column's fit that work on level keys (a float's place in the IEEE
// total order as an unsigned integer): the key of a value, sorting rows by key, bins of
// about equal row counts and counting the keys below a key. Shared by the fit that reads a
// column into memory and the one that codes it straight into the training matrix.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmoraine {

// The key of a value's level. -0.0 and +0.0 are one level, +0.0. As two levels they could
// not keep the promise of the cutoffs: a split between them on codes becomes the native
// threshold -0.0, and the native comparison value <= -0.0 sends +0.0 to the same side as
// -0.0; at transform, float equality would also set both of their dummies for one value.
// Inline: it runs for every row of every numeric column fitted.
[[nodiscard]] inline std::uint32_t level_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value + 0.0f);
    // Negative numbers reverse their order and come first; positive ones follow.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts (key << 32 | row) items by key, ties by row, in place.
void radix_sort_by_key(std::span<std::uint64_t> items, int shift = 56);

// The distinct keys of sorted `sorted_keys` and how many times each occurs.
struct KeyRuns {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> counts;
};
[[nodiscard]] KeyRuns distinct_runs(std::span<const std::uint32_t> sorted_keys);

// The index of each bin's last level when consecutive levels of these row counts are grouped
// into at most `max_levels` bins of about equal counts.
[[nodiscard]] std::vector<std::uint32_t> bin_ends(std::span<const std::uint64_t> counts,
                                                  std::uint32_t max_levels);

// The number of sorted keys below a key, found fast: a table over the keys' top 16 bits
// narrows the search to the keys that share them (a plain binary search over a thousand
// keys mispredicts a branch per step, and it runs for every row).
class KeyIndex {
public:
    explicit KeyIndex(std::span<const std::uint32_t> keys) : keys_(keys), first_(prefixes + 1) {
        std::size_t k = 0;
        for (std::size_t p = 0; p < prefixes; ++p) {
            while (k < keys.size() && keys[k] < (std::uint64_t{p} << 16)) {
                ++k;
            }
            first_[p] = static_cast<std::uint32_t>(k);
        }
        first_[prefixes] = static_cast<std::uint32_t>(keys.size());
    }

    // Always inline: it runs for every row, in loops that have many variants to compile.
    [[nodiscard, gnu::always_inline]] std::uint32_t below(std::uint32_t key) const {
        const std::uint32_t prefix = key >> 16;
        std::uint32_t low = first_[prefix];
        const std::uint32_t high = first_[prefix + 1];
        if (high - low > 8) {
            return static_cast<std::uint32_t>(
                std::lower_bound(keys_.begin() + low, keys_.begin() + high, key) - keys_.begin());
        }
        // The keys are sorted: those below `key` are counted without a branch on each.
        std::uint32_t below = low;
        for (std::uint32_t k = low; k < high; ++k) {
            below += keys_[k] < key ? 1 : 0;
        }
        return below;
    }

private:
    static constexpr std::size_t prefixes = std::size_t{1} << 16;
    std::span<const std::uint32_t> keys_;
    std::vector<std::uint32_t> first_;
};

}  // namespace velmoraine
