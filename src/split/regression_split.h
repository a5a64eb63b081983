// Regression split search of one node: a pure function of the node's run of the tree's row
// list, the tree's generator and the per-tree scratch.
//
// Exhaustive mode samples the node's features, picks the evaluation window, and visits every
// candidate of every sampled feature in sampled order (by histogram when the feature has no
// more cutoffs than the window has rows, else by sorting the window rows). Random-splitter
// mode draws (feature, row) pairs from the whole node and tries the drawn rows' codes as
// ordered thresholds over the window. A candidate replaces the best only when it scores
// strictly higher, starting from the unsplit window's score, so the first of equal
// candidates wins and a split must strictly improve on the parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "split/rows.h"
#include "split/split_scratch.h"

namespace velmoraine {

// Outcome of one node's search: the split, if any strictly improves on the parent, and the
// mean target of the evaluation window.
struct NodeSplit {
    std::optional<Split> split;
    float window_mean = 0.0f;
};

// Searches the node rows[start, start + count) on data with at least one feature.
// count >= 2; draws from `rng` in the fixed order: feature sample, random-splitter draws,
// window start.
[[nodiscard]] NodeSplit find_regression_split(const EncodedData& data, const Config& config,
                                              const std::vector<FeatureGroup>* groups,
                                              std::span<const std::uint32_t> rows,
                                              std::size_t start, std::size_t count, Rng& rng,
                                              SplitScratch& scratch);

}  // namespace velmoraine
