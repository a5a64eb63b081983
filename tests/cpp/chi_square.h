// Pearson's chi-square statistic for the uniformity checks of the samplers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmoraine::testing {

// Statistic of observed counts against equal expected counts.
inline double chi_square_uniform(const std::vector<std::uint64_t>& observed) {
    double total = 0.0;
    for (const auto count : observed) {
        total += static_cast<double>(count);
    }
    const double expected = total / static_cast<double>(observed.size());
    double statistic = 0.0;
    for (const auto count : observed) {
        const double diff = static_cast<double>(count) - expected;
        statistic += diff * diff / expected;
    }
    return statistic;
}

// A bound the statistic of `cells` equally likely cells exceeds with probability far below
// 1e-6 (Wilson-Hilferty approximation at z = 5), so fixed-seed checks never flake yet catch
// off-by-one and modulo-bias faults.
inline double chi_square_bound(std::size_t cells) {
    const double k = static_cast<double>(cells - 1);
    const double h = 2.0 / (9.0 * k);
    const double base = 1.0 - h + 5.0 * std::sqrt(h);
    return k * base * base * base;
}

}  // namespace velmoraine::testing
