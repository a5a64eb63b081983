// Random values for tests whose fixtures need many distinct numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace velmoraine::testing {

// `count` standard normal draws from a generator seeded with `seed`.
inline std::vector<double> normal_values(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> values(count);
    for (double& value : values) {
        value = normal(rng);
    }
    return values;
}

}  // namespace velmoraine::testing
