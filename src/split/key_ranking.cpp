#include "split/key_ranking.h"

#include <algorithm>
#include <bit>

namespace velmoraine {

namespace {

// Below this many keys insertion alone is cheapest.
constexpr std::size_t insertion_limit = 16;
// A bucket holding more keys than this is sorted on its own rather than by insertion.
constexpr std::uint32_t crowded_bucket = 24;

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

}  // namespace

void rank_keys(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
               KeyRankBuffers& buffers) {
    if (n <= insertion_limit) {
        std::copy_n(keys, n, out);
        insertion_sort(out, n);
        return;
    }
    std::uint64_t low = keys[0];
    std::uint64_t high = keys[0];
    for (std::size_t i = 1; i < n; ++i) {
        low = std::min(low, keys[i]);
        high = std::max(high, keys[i]);
    }
    const auto min_code = static_cast<std::uint32_t>(low >> 32);
    const std::uint32_t range = static_cast<std::uint32_t>(high >> 32) - min_code;
    if (range == 0) {
        std::copy_n(keys, n, out);  // one code: position order is key order
        return;
    }
    // About one bucket per key; the bucket of a key is (code - min_code) >> shift.
    const int bucket_bits = std::bit_width(n);
    const int range_bits = std::bit_width(range);
    const int shift = range_bits > bucket_bits ? range_bits - bucket_bits : 0;
    const std::size_t n_buckets = (std::size_t{range} >> shift) + 1;
    if (buffers.buckets.size() < n_buckets) {
        buffers.buckets.resize(n_buckets);
    }
    std::uint32_t* buckets = buffers.buckets.data();
    std::fill_n(buckets, n_buckets, 0u);
    const std::uint64_t base = std::uint64_t{min_code} << 32;
    for (std::size_t i = 0; i < n; ++i) {
        ++buckets[(keys[i] - base) >> (32 + shift)];
    }
    std::uint32_t start = 0;
    std::uint32_t largest = 0;
    for (std::size_t b = 0; b < n_buckets; ++b) {
        const std::uint32_t count = buckets[b];
        largest = std::max(largest, count);
        buckets[b] = start;
        start += count;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[buckets[(keys[i] - base) >> (32 + shift)]++] = keys[i];
    }
    if (shift == 0) {
        return;  // one code per bucket, and equal codes keep position order
    }
    if (largest <= crowded_bucket) {
        insertion_sort(out, n);
        return;
    }
    // buckets[b] now holds the end of bucket b.
    std::uint32_t begin = 0;
    for (std::size_t b = 0; b < n_buckets; ++b) {
        const std::uint32_t end = buckets[b];
        if (end - begin > 1) {
            std::sort(out + begin, out + end);
        }
        begin = end;
    }
}

}  // namespace velmoraine
