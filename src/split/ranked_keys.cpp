#include "split/ranked_keys.h"

#include <algorithm>
#include <utility>

#include "split/rows.h"

namespace velmoraine {

namespace {

void insertion_sort(std::uint64_t* keys, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t j = i;
        for (; j > 0 && key < keys[j - 1]; --j) {
            keys[j] = keys[j - 1];
        }
        keys[j] = key;
    }
}

// Stable LSD radix sort on the code half of the keys, one byte of the code per pass.
// The keys arrive in position order, so the result is the same order as any sort of them.
void radix_sort(std::uint64_t* keys, std::size_t n, std::uint64_t max_code,
                std::uint64_t* spare) {
    std::uint64_t* from = keys;
    std::uint64_t* to = spare;
    for (unsigned shift = 32; shift < 64 && (max_code >> (shift - 32)) != 0; shift += 8) {
        std::size_t counts[256] = {};
        for (std::size_t i = 0; i < n; ++i) {
            ++counts[(from[i] >> shift) & 0xFF];
        }
        std::size_t total = 0;
        for (std::size_t& count : counts) {
            const std::size_t c = count;
            count = total;
            total += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[counts[(from[i] >> shift) & 0xFF]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys) {
        std::copy(from, from + n, keys);
    }
}

// Window sizes from which radix sorting of codes below 2^16 beats comparison sorting.
constexpr std::size_t radix_min_rows = 48;

}  // namespace

void rank_keys(std::uint64_t* keys, std::size_t n, std::uint64_t cutoffs, std::uint64_t* spare) {
    if (n <= insertion_sort_limit) {
        insertion_sort(keys, n);
    } else if (n >= radix_min_rows && cutoffs <= (std::uint64_t{1} << 16)) {
        radix_sort(keys, n, cutoffs - 1, spare);
    } else {
        std::sort(keys, keys + n);
    }
}

}  // namespace velmoraine
