// Regression candidates scored in batches: producers append left-side statistics in visiting
// order, then one pass scores them all (four at a time where the processor allows) and a scan
// in the same order keeps the first strictly better one. Scoring each candidate on its own
// would give the same result; batching lets the divisions and square roots overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "split/regression_score.h"
#include "split/rows.h"

namespace velmoraine {

struct CandidateBatch {
    std::vector<float> left_count;
    std::vector<float> right_count;
    std::vector<float> sum;
    std::vector<float> sum_sq;
    std::vector<float> score;
    std::vector<std::uint32_t> feature;
    std::vector<std::uint32_t> code;
    std::vector<SplitKind> kind;
    std::size_t size = 0;

    // Empties the batch and makes room for `capacity` candidates.
    void reset(std::size_t capacity);

    // Appends a candidate with left.count in [1, window_count - 1]; room was reserved.
    void push(const SplitStats& left, std::uint64_t window_count, std::uint32_t feature_index,
              std::uint32_t threshold, SplitKind split_kind) {
        left_count[size] = static_cast<float>(left.count);
        right_count[size] = static_cast<float>(window_count - left.count);
        sum[size] = left.sum;
        sum_sq[size] = left.sum_sq;
        feature[size] = feature_index;
        code[size] = threshold;
        kind[size] = split_kind;
        ++size;
    }

    // Fills score[0, size) with split_score of every candidate against the window totals.
    void score_all(const SplitStats& totals, float parent_mean, float prior);
};

}  // namespace velmoraine
