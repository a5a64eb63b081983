// Unsigned 64-bit arithmetic that stops at the largest value instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace velmoraine {

[[nodiscard]] constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return product;
}

// a / b rounded up, for b > 0.
[[nodiscard]] constexpr std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// A non-negative float truncated toward zero, saturating at the largest 64-bit value.
[[nodiscard]] constexpr std::uint64_t truncate_to_u64(float value) {
    if (!(value >= 1.0f)) {
        return 0;
    }
    if (value >= 18446744073709551616.0f) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace velmoraine
