// Ordering the ranked keys of sorted search: (code << 32) | window position, ascending.
// Keys are distinct, so every correct sort gives the same order.
//
// Codes are ranks of the feature's values, so a window's codes spread fairly evenly between
// their minimum and maximum. One stable counting pass on the top bits of (code - minimum)
// puts every key in its bucket, about one key per bucket; insertion then fixes the few keys
// out of order inside a bucket (a crowded bucket is sorted on its own). Example: codes 4, 3,
// 9, 7 at positions 0 to 3, minimum 3, two codes per bucket: buckets 0, 0, 3, 2, so counting
// gives 4, 3, 7, 9 and insertion swaps the first two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmoraine {

// Bucket counts of key ranking, reused from node to node.
struct KeyRankBuffers {
    std::vector<std::uint32_t> buckets;  // bucket counts, then bucket starts
    std::vector<std::uint32_t> packed;   // keys as 32-bit values, for two counting passes
};

// Writes keys[0, n) to out[0, n) in ascending order; the keys arrive in position order.
void rank_keys(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
               KeyRankBuffers& buffers);

}  // namespace velmoraine
