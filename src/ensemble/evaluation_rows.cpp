#include "ensemble/evaluation_rows.h"

#include <algorithm>

#include "forest/sampling.h"

namespace velmoraine {

std::vector<std::uint64_t> evaluation_rows(
    std::uint64_t n_rows, const Config& config, std::optional<std::uint64_t> oob_rows,
    std::optional<std::span<const std::uint64_t>> tracking_rows) {
    if (tracking_rows) {
        return {tracking_rows->begin(), tracking_rows->end()};
    }
    if (!config.oob) {
        return {};
    }
    const std::uint64_t amount =
        std::min(oob_rows.value_or(config.bootstrap_max.value_or(n_rows)), n_rows);
    // An unseeded configuration passes its absent seed on, so this subset draws its own fresh
    // seed, independent of the one behind the tree seeds.
    return uniform_sample_indices(n_rows, amount, config.seed, 3);
}

std::vector<std::uint64_t> out_of_bag_bits(const std::vector<std::uint8_t>& in_bag,
                                           std::span<const std::uint64_t> rows) {
    std::vector<std::uint64_t> bits((rows.size() + 63) / 64, 0);
    if (in_bag.empty()) {
        return bits;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (in_bag[rows[i]] == 0) {
            bits[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    return bits;
}

}  // namespace velmoraine
