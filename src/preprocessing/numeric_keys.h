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

// The number of sorted keys below a key, found fast and without a data-dependent branch in
// the common case (it runs for every row, and a binary search over a thousand keys
// mispredicts about one branch per step). A table over the keys' own range, in buckets of
// 2^shift keys, gives the keys that share the key's bucket; when there are more than a window
// of them, halving steps without branches narrow them to one window; the keys of that window
// below the key are then counted all at once. The keys are kept with a window of padding past
// their end that no key is below, so the count never needs the window's true length: every
// key past the narrowed range is at least the key.
//
// Example: keys 10, 20, 30 with one bucket of 2^0 keys per key offset from 10: the key 25
// falls in bucket 15, whose first key index is 2 (keys 10 and 20 come before offset 15), and
// the window from index 2 (30 and padding) holds no key below 25: 2.
// The search itself over a KeyIndex's tables, as plain pointers and numbers: a loop that
// holds it in locals keeps them in registers, where the members of an index would be read
// again after every store through a byte pointer (which may alias them).
struct KeySearch {
    const std::uint32_t* keys;   // the keys, then the window of padding
    const std::uint32_t* first;  // per bucket, the index of its first key; then the count
    std::uint32_t base;
    std::uint32_t shift;
    std::uint32_t last_bucket;

    // Keys counted at once at the end of a search.
    static constexpr std::uint32_t window = 16;

    // Where the window of the key's place starts: every key before it is below the key, and
    // no key from a window past it is. Always inline: it runs for every row, in loops that
    // have many variants to compile.
    [[nodiscard, gnu::always_inline]] std::uint32_t window_start(std::uint32_t key) const {
        // A key below the first is counted in bucket 0, whose keys are all above it.
        const std::uint32_t offset = key >= base ? key - base : 0;
        const std::uint32_t bucket = std::min(offset >> shift, last_bucket);
        std::uint32_t low = first[bucket];
        std::uint32_t count = first[bucket + 1] - low;
        while (count > window) {
            const std::uint32_t half = count / 2;
            low = keys[low + half - 1] < key ? low + half : low;
            count -= half;
        }
        return low;
    }

    [[nodiscard, gnu::always_inline]] std::uint32_t below(std::uint32_t key) const {
        const std::uint32_t low = window_start(key);
        const std::uint32_t* at = keys + low;
        std::uint32_t in_window = 0;
        for (std::uint32_t k = 0; k < window; ++k) {
            in_window += at[k] < key ? 1 : 0;
        }
        return low + in_window;
    }
};

class KeyIndex {
public:
    static constexpr std::uint32_t window = KeySearch::window;

    explicit KeyIndex(std::span<const std::uint32_t> keys);

    [[nodiscard]] KeySearch search() const {
        return {keys_.data(), first_.data(), base_, shift_, last_bucket_};
    }

    [[nodiscard, gnu::always_inline]] std::uint32_t below(std::uint32_t key) const {
        return search().below(key);
    }

private:
    std::vector<std::uint32_t> keys_;   // the keys, then `window` entries of 0xFFFFFFFF
    std::vector<std::uint32_t> first_;  // per bucket, the index of its first key; then the count
    std::uint32_t base_ = 0;
    std::uint32_t shift_ = 0;
    std::uint32_t last_bucket_ = 0;
};

}  // namespace velmoraine
