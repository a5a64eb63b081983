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

    // Appends candidates after the batch's current ones through copies of its pointers held
    // by the producer: stores of split kinds may alias anything, and through the batch itself
    // every candidate would reload its pointers and size.
    class Appender {
    public:
        Appender(CandidateBatch& batch, std::uint64_t window_count)
            : left_count_(batch.left_count.data()),
              right_count_(batch.right_count.data()),
              sum_(batch.sum.data()),
              sum_sq_(batch.sum_sq.data()),
              feature_(batch.feature.data()),
              code_(batch.code.data()),
              kind_(batch.kind.data()),
              size_(batch.size),
              window_count_(window_count) {}

        // Appends the candidate when both sides are non-empty; room was reserved.
        void offer(const SplitStats& left, std::uint32_t feature, std::uint32_t code,
                   SplitKind kind) {
            if (left.count == 0 || left.count >= window_count_) {
                return;
            }
            // Through signed integers, which convert in one instruction; counts are far below
            // 2^63, so the values are the same.
            left_count_[size_] = static_cast<float>(static_cast<std::int64_t>(left.count));
            right_count_[size_] =
                static_cast<float>(static_cast<std::int64_t>(window_count_ - left.count));
            sum_[size_] = left.sum;
            sum_sq_[size_] = left.sum_sq;
            feature_[size_] = feature;
            code_[size_] = code;
            kind_[size_] = kind;
            ++size_;
        }

        [[nodiscard]] std::size_t size() const { return size_; }

    private:
        float* left_count_;
        float* right_count_;
        float* sum_;
        float* sum_sq_;
        std::uint32_t* feature_;
        std::uint32_t* code_;
        SplitKind* kind_;
        std::size_t size_;
        std::uint64_t window_count_;
    };

    // Fills score[0, size) with split_score of every candidate against the window totals and
    // returns the greatest of them (NaN scores ignored; minus infinity for none).
    float score_all(const SplitStats& totals, float parent_mean, float prior);
};

}  // namespace velmoraine
