#include "split/key_ranking.h"

#include <algorithm>
#include <bit>

#include "split/ranked_keys.h"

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

// Windows of at most this many keys, whose codes and positions fit in 32 bits together, are
// ordered by two counting passes.
constexpr std::size_t two_pass_limit = 4096;

// Orders n keys whose codes span `code_bits` bits above min_code (code_bits > first_bits)
// and whose positions are below 2^position_bits, code_bits + position_bits <= 32: each key
// becomes the 32-bit value (code - min_code) << position_bits | position, and two stable
// counting passes order the values by the low first_bits bits of the code, then by the rest.
// Equal codes keep position order, as the keys arrive in it.
void two_pass_rank(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                   std::uint32_t min_code, int code_bits, int position_bits, int first_bits,
                   KeyRankBuffers& buffers) {
    const int second_bits = code_bits - first_bits;
    const std::size_t first_buckets = std::size_t{1} << first_bits;
    const std::size_t second_buckets = std::size_t{1} << second_bits;
    if (buffers.packed.size() < 2 * n) {
        buffers.packed.resize(2 * n);
    }
    if (buffers.buckets.size() < first_buckets + second_buckets) {
        buffers.buckets.resize(first_buckets + second_buckets);
    }
    std::uint32_t* values = buffers.packed.data();
    std::uint32_t* spare = values + n;
    std::uint32_t* first = buffers.buckets.data();
    std::uint32_t* second = first + first_buckets;
    std::fill_n(first, first_buckets + second_buckets, 0u);
    const std::uint32_t first_mask = static_cast<std::uint32_t>(first_buckets - 1);
    const int second_shift = position_bits + first_bits;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = ((key_code(keys[i]) - min_code) << position_bits) |
                                    static_cast<std::uint32_t>(key_position(keys[i]));
        values[i] = value;
        ++first[(value >> position_bits) & first_mask];
        ++second[value >> second_shift];
    }
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < first_buckets; ++b) {
        const std::uint32_t count = first[b];
        first[b] = start;
        start += count;
    }
    start = 0;
    for (std::size_t b = 0; b < second_buckets; ++b) {
        const std::uint32_t count = second[b];
        second[b] = start;
        start += count;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = values[i];
        spare[first[(value >> position_bits) & first_mask]++] = value;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = spare[i];
        values[second[value >> second_shift]++] = value;
    }
    const std::uint32_t position_mask = (std::uint32_t{1} << position_bits) - 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = values[i];
        out[i] = ranked_key((value >> position_bits) + min_code, value & position_mask);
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
    std::uint64_t positions = 0;  // every position's bits
    for (std::size_t i = 0; i < n; ++i) {
        low = std::min(low, keys[i]);
        high = std::max(high, keys[i]);
        positions |= keys[i];
    }
    const std::uint32_t min_code = key_code(low);
    const std::uint32_t range = key_code(high) - min_code;
    if (range == 0) {
        std::copy_n(keys, n, out);  // one code: position order is key order
        return;
    }
    // About one bucket per key; the bucket of a key is (code - min_code) >> shift.
    const int bucket_bits = std::bit_width(n);
    const int range_bits = std::bit_width(range);
    const int shift = range_bits > bucket_bits ? range_bits - bucket_bits : 0;
    if (shift > 0 && n <= two_pass_limit) {
        // When codes and positions fit in 32 bits together, two counting passes of about
        // half the code bits each order the keys exactly.
        const int position_bits = std::bit_width(positions & 0xFFFFFFFFu);
        if (range_bits + position_bits <= 32 && range_bits <= 2 * bucket_bits) {
            two_pass_rank(keys, n, out, min_code, range_bits, position_bits, (range_bits + 1) / 2,
                          buffers);
            return;
        }
    }
    const std::size_t n_buckets = (std::size_t{range} >> shift) + 1;
    if (buffers.buckets.size() < n_buckets) {
        buffers.buckets.resize(n_buckets);
    }
    std::uint32_t* buckets = buffers.buckets.data();
    std::fill_n(buckets, n_buckets, 0u);
    const std::uint64_t base = ranked_key(min_code, 0);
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
