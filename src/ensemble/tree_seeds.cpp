#include "ensemble/tree_seeds.h"

#include "common/rng.h"

namespace velmoraine {

std::vector<std::uint64_t> tree_seeds(const Config& config) {
    Rng rng = Rng::from_seed(config.seed ? *config.seed : fresh_seed());
    std::vector<std::uint64_t> seeds(config.n_trees);
    for (auto& seed : seeds) {
        seed = rng.next_u64();
    }
    return seeds;
}

}  // namespace velmoraine
