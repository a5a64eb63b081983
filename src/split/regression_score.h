// The shrunk-deviation score of regression splits, all in 32-bit floats.
//
// A child's deviation is its standard deviation widened by the distance between its mean and
// that mean shrunk toward the parent mean by `prior` pseudo-rows:
//   sqrt(variance + (prior / (prior + m))^2 * (mean - parent_mean)^2).
// Example: prior 3, a one-row child with target y has variance 0 and deviation
// 3/4 * |y - parent_mean|. A split scores minus the row-weighted mean of its two deviations;
// the parent scores minus its own deviation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmoraine {

// Count, sum and sum of squares of the targets of a set of rows, accumulated in row order.
struct SplitStats {
    std::uint64_t count = 0;
    float sum = 0.0f;
    float sum_sq = 0.0f;

    void add(float target) {
        ++count;
        sum += target;
        sum_sq += target * target;
    }
};

// Sample variance, 0 for one row, never negative. count >= 1.
[[nodiscard]] inline float split_variance(const SplitStats& stats) {
    if (stats.count == 1) {
        return 0.0f;
    }
    const float m = static_cast<float>(stats.count);
    return std::max(0.0f, (stats.sum_sq - stats.sum * stats.sum / m) / (m - 1.0f));
}

// Deviation of a child with the shrink term toward `parent_mean`; plain standard deviation
// when prior is zero. count >= 1.
[[nodiscard]] inline float shrunk_deviation(const SplitStats& stats, float parent_mean,
                                            float prior) {
    const float variance = split_variance(stats);
    if (prior == 0.0f) {
        return std::sqrt(variance);
    }
    const float m = static_cast<float>(stats.count);
    const float shrink = prior / (prior + m);
    const float distance = stats.sum / m - parent_mean;
    return std::sqrt(variance + shrink * shrink * (distance * distance));
}

// Score of the unsplit window: minus its standard deviation.
[[nodiscard]] inline float parent_score(const SplitStats& totals) {
    return -std::sqrt(split_variance(totals));
}

// Score of splitting the window `totals` into `left` and the rest; both sides non-empty.
[[nodiscard]] inline float split_score(const SplitStats& left, const SplitStats& totals,
                                       float parent_mean, float prior) {
    const SplitStats right{totals.count - left.count, totals.sum - left.sum,
                           totals.sum_sq - left.sum_sq};
    const float weighted =
        static_cast<float>(left.count) * shrunk_deviation(left, parent_mean, prior) +
        static_cast<float>(right.count) * shrunk_deviation(right, parent_mean, prior);
    return -weighted / static_cast<float>(totals.count);
}

}  // namespace velmoraine
