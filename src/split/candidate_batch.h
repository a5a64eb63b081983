// Regression candidates scored in batches: producers append left-side statistics in visiting
// order, then one pass scores them all (sixteen or four at a time where the processor allows) and a
// scan in the same order keeps the first strictly better one. Scoring each candidate on its own
// would give the same result; batching lets the divisions and square roots overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "split/regression_score.h"
#include "split/rows.h"

namespace velmoraine {

// Sentinel of Appender: every candidate names its own feature.
inline constexpr std::uint32_t per_candidate_feature = 0xFFFFFFFFu;

struct CandidateBatch {
    std::vector<std::uint32_t> left_rows;  // rows on the left side; the rest of the window right
    std::vector<float> sum;
    std::vector<float> sum_sq;
    std::vector<float> score;
    std::vector<std::uint32_t> feature;  // only for candidates appended with their own feature
    std::vector<std::uint32_t> code;
    std::vector<SplitKind> kind;
    std::vector<float> left_count;  // row counts as floats, for the four-lane form
    std::vector<float> right_count;
    std::size_t size = 0;

    // Empties the batch and makes room for `capacity` candidates.
    void reset(std::size_t capacity);

    // Appends candidates after the batch's current ones through copies of its pointers held
    // by the producer: stores of split kinds may alias anything, and through the batch itself
    // every candidate would reload its pointers and size.
    class Appender {
    public:
        // `common_feature` is the feature of every candidate, or per_candidate_feature when
        // each offer names its own.
        Appender(CandidateBatch& batch, std::uint64_t window_count, std::uint32_t common_feature)
            : left_rows_(batch.left_rows.data()),
              sum_(batch.sum.data()),
              sum_sq_(batch.sum_sq.data()),
              feature_(batch.feature.data()),
              code_(batch.code.data()),
              kind_(batch.kind.data()),
              size_(batch.size),
              window_count_(window_count),
              common_feature_(common_feature) {}

        // Appends the candidate when both sides are non-empty; room was reserved.
        void offer(const SplitStats& left, std::uint32_t code, SplitKind kind) {
            if (left.count == 0 || left.count >= window_count_) {
                return;
            }
            // Windows are row counts, which fit in 32 bits.
            left_rows_[size_] = static_cast<std::uint32_t>(left.count);
            sum_[size_] = left.sum;
            sum_sq_[size_] = left.sum_sq;
            code_[size_] = code;
            kind_[size_] = kind;
            ++size_;
        }

        // The same for an appender of per-candidate features.
        void offer(const SplitStats& left, std::uint32_t feature, std::uint32_t code,
                   SplitKind kind) {
            if (left.count != 0 && left.count < window_count_) {
                feature_[size_] = feature;
            }
            offer(left, code, kind);
        }

        [[nodiscard]] std::size_t size() const { return size_; }
        [[nodiscard]] std::uint32_t common_feature() const { return common_feature_; }

    private:
        std::uint32_t* left_rows_;
        float* sum_;
        float* sum_sq_;
        std::uint32_t* feature_;
        std::uint32_t* code_;
        SplitKind* kind_;
        std::size_t size_;
        std::uint64_t window_count_;
        std::uint32_t common_feature_;
    };

    // Fills score[0, size) with split_score of every candidate against the window totals and
    // returns the greatest of them (NaN scores ignored; minus infinity for none).
    float score_all(const SplitStats& totals, float parent_mean, float prior);
};

}  // namespace velmoraine
