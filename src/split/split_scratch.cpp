#include "split/split_scratch.h"

#include <algorithm>
#include <bit>

namespace velmoraine {

void PairSet::reset(std::size_t expected) {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, 2 * expected));
    if (keys_.size() < capacity) {
        keys_.resize(capacity);
        stamps_.resize(capacity, 0);
    }
    mask_ = capacity - 1;
    ++stamp_;
    if (stamp_ == 0) {
        // The generation counter wrapped: forget every old stamp once.
        std::fill(stamps_.begin(), stamps_.end(), 0);
        stamp_ = 1;
    }
}

bool PairSet::insert(std::uint32_t feature, std::uint32_t code) {
    const std::uint64_t key = (std::uint64_t{feature} << 32) | code;
    // Fibonacci hashing spreads consecutive codes over the table.
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
    std::uint64_t* keys = keys_.data();
    std::uint32_t* stamps = stamps_.data();
    while (stamps[slot] == stamp_) {
        if (keys[slot] == key) {
            return false;
        }
        slot = (slot + 1) & mask_;
    }
    stamps[slot] = stamp_;
    keys[slot] = key;
    return true;
}

}  // namespace velmoraine
