#include "common/index_sample.h"

#include <numeric>

namespace velmoraine {

std::vector<std::uint64_t> uniform_sample_indices(std::uint64_t n_rows, std::uint64_t amount,
                                                  std::optional<std::uint64_t> seed,
                                                  std::uint64_t stream) {
    std::vector<std::uint64_t> indices;
    if (amount >= n_rows) {
        indices.resize(n_rows);
        std::iota(indices.begin(), indices.end(), std::uint64_t{0});
        return indices;
    }
    Rng rng = Rng::from_stream(seed ? *seed : fresh_seed(), stream);
    IndexSampler<std::uint64_t> sampler;
    sampler.sample(rng, n_rows, amount, indices);
    return indices;
}

}  // namespace velmoraine
