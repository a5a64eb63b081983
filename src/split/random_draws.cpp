#include "split/random_draws.h"

#include <cmath>

#include "common/saturating.h"

namespace velmoraine {

std::uint64_t random_draw_count(std::size_t sampled, std::size_t count, std::size_t window,
                                float cutoff_divisor) {
    const float scaled =
        std::sqrt(static_cast<float>(sampled)) * static_cast<float>(window) / cutoff_divisor;
    const std::uint64_t draws = std::max<std::uint64_t>(4, truncate_to_u64(scaled));
    return std::min(draws, saturating_mul(sampled, count));
}

}  // namespace velmoraine
