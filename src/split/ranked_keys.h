// Window rows ranked by code as 64-bit keys (code << 32) | window position, shared by the
// sorted paths of every split search. Keys are distinct, so every sorting method gives the
// same order: by code, equal codes by window position.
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

// Sorts keys[0, n) ascending; every code is below `cutoffs`. `spare` holds n keys.
void rank_keys(std::uint64_t* keys, std::size_t n, std::uint64_t cutoffs, std::uint64_t* spare);

}  // namespace velmoraine
