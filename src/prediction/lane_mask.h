// Masks of SIMD lanes as plain bits, for the walks that refill lanes with new rows.
#pragma once

#include <cstdint>

namespace velmoraine {

// The lowest `count` set bits of `mask`: the free lanes that take the rows still to start
// when fewer rows remain than lanes are free. Example: mask 0b1011, count 2 -> 0b0011.
[[nodiscard]] inline std::uint16_t lowest_bits(std::uint16_t mask, int count) {
    unsigned kept = 0;
    unsigned rest = mask;
    for (int i = 0; i < count && rest != 0; ++i) {
        const unsigned bit = rest & (0u - rest);
        kept |= bit;
        rest ^= bit;
    }
    return static_cast<std::uint16_t>(kept);
}

}  // namespace velmoraine
