// Window rows as 64-bit keys (code << 32) | window position, the form in which the sorted
// paths of the split searches rank them (split/key_ranking.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmoraine {

// Mask of the window position in a ranked key.
inline constexpr std::uint64_t key_position_mask = 0xFFFFFFFFu;

[[nodiscard]] constexpr std::uint64_t ranked_key(std::uint32_t code, std::size_t position) {
    return (std::uint64_t{code} << 32) | position;
}

[[nodiscard]] constexpr std::uint32_t key_code(std::uint64_t key) {
    return static_cast<std::uint32_t>(key >> 32);
}

[[nodiscard]] constexpr std::size_t key_position(std::uint64_t key) {
    return static_cast<std::size_t>(key & key_position_mask);
}

}  // namespace velmoraine
