#include "ensemble/tree_seeds.h"

#include "common/rng.h"

namespace velmoraine {

std::vector<std::uint64_t> tree_seeds(const Config& config) {
    Rng rng = Rng::from_seed(config.seed ? *config.seed : fresh_seed());
    // Each seed is two words; skipping in two steps keeps the word count within 64 bits.
    rng.discard(config.first_tree);
    rng.discard(config.first_tree);
    std::vector<std::uint64_t> seeds(config.n_trees);
    for (auto& seed : seeds) {
        seed = rng.next_u64();
    }
    return seeds;
}

}  // namespace velmoraine
