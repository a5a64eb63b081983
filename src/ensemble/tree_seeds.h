// The per-tree seeds of a fit, drawn in tree order from the master seed.
#pragma once

#include <cstdint>
#include <vector>

#include "forest/config.h"

namespace velmoraine {

// n_trees seeds from stream 0 of the configuration's seed, or of a fresh seed: the seeds of
// trees first_tree to first_tree + n_trees - 1 of that sequence.
[[nodiscard]] std::vector<std::uint64_t> tree_seeds(const Config& config);

}  // namespace velmoraine
