// A cheap lower bound of x ln x, so that candidates that cannot beat the best score are
// dismissed without taking a logarithm.
//
// x ln x is convex, so it lies above its tangent at any a > 0: x ln x >= x (1 + ln a) - a.
// Taking a as x with its mantissa cut to 8 bits (a <= x < a (1 + 2^-8)) and ln a from a table
// of ln(1 + k / 256) leaves a gap of at most about x * 2^-17. Example: x = 3 = 1.5 * 2^1 has
// a = 3 exactly and the bound is 3 ln 3.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace velmoraine {

// ln(1 + k / 256) for k = 0 .. 255.
extern const std::array<double, 256> mantissa_logs;

// A value not above x ln x for finite x > 0 (up to the rounding of a few operations).
[[nodiscard]] inline double x_log_x_lower_bound(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto exponent = static_cast<std::int64_t>(bits >> 52) - 1023;
    const std::size_t k = (bits >> 44) & 0xFF;
    const double a = std::bit_cast<double>(bits & ~((std::uint64_t{1} << 44) - 1));
    const double log_a = static_cast<double>(exponent) * 0.69314718055994530942 + mantissa_logs[k];
    return x * (1.0 + log_a) - a;
}

}  // namespace velmoraine
