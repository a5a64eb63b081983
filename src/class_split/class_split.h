// Class split search of one node: a pure function of the node's run of the tree's row list,
// the tree's generator and the per-tree scratch (whose class tables the grower has built).
//
// Scores are minus class-weighted entropies. For the window's weighted total M and table sum
// S_W = sum_j T(j, n_j), the parent scores (S_W - M ln M) / M; a split with left weight L,
// right weight R = M - L and table sum S over both sides scores (S - L ln L - R ln R) / M.
// Both are computed in double precision and compared as 32-bit floats. Example, plain
// weights: a window of classes 0, 0, 1, 1 scores -ln 2 unsplit and 0 when split by class, a
// gain of about 0.6931.
//
// Exhaustive mode visits every candidate of every sampled feature in sampled order: by a
// per-code class histogram when the feature has k <= window codes and k * n_classes <=
// B * window (B the bit length of the window), else by sorting the window rows. Random-
// splitter mode draws (feature, row) pairs over the whole node and tries the drawn codes as
// ordered thresholds. A candidate replaces the best only when it scores strictly higher,
// starting from the parent's score, so the first of equal candidates wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "class_split/class_data.h"
#include "class_split/class_scratch.h"
#include "common/rng.h"
#include "forest/config.h"
#include "forest/encoded_data.h"
#include "split/rows.h"

namespace velmoraine {

// The evaluation window of a node and its class statistics (the counts are in the scratch).
struct ClassWindow {
    std::size_t start = 0;
    std::size_t length = 0;
    double weight = 0.0;     // M = sum_j w_j * n_j
    double table_sum = 0.0;  // S_W = sum_j T(j, n_j)
};

[[nodiscard]] inline float class_parent_score(const ClassWindow& window) {
    return static_cast<float>((window.table_sum - x_log_x(window.weight)) / window.weight);
}

[[nodiscard]] inline float class_split_score(double left_weight, double table_sum,
                                             double window_weight) {
    const double right_weight = window_weight - left_weight;
    return static_cast<float>((table_sum - x_log_x(left_weight) - x_log_x(right_weight)) /
                              window_weight);
}

// Picks the window of the node rows[start, start + count) (no draw when window == count),
// counts its rows per class into scratch.window_counts and its labels into
// scratch.window_labels, and returns it with M and S_W from scratch.tables.
[[nodiscard]] ClassWindow evaluation_window(std::span<const std::uint32_t> labels,
                                            std::span<const std::uint32_t> rows, std::size_t start,
                                            std::size_t count, std::size_t n_classes,
                                            std::size_t window, Rng& rng,
                                            ClassSplitScratch& scratch);

// Searches the node rows[start, start + count) on data with at least one feature; count >= 2.
// Draws from `rng` in the fixed order: feature sample, random-splitter draws, window start.
// Returns the best split when one was taken and its gain is positive.
[[nodiscard]] std::optional<Split> find_class_split(const ClassData& data, const Config& config,
                                                    const std::vector<FeatureGroup>* groups,
                                                    std::span<const std::uint32_t> rows,
                                                    std::size_t start, std::size_t count, Rng& rng,
                                                    ClassSplitScratch& scratch);

}  // namespace velmoraine
