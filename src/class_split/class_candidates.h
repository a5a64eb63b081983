// Class split candidates collected in visiting order, then screened all at once: a candidate
// is dismissed when even the lower bounds of its two x ln x terms (class_split/score_bound.h)
// leave its score times M below a threshold, the best score times M at the time of screening.
// The survivors are offered one by one in order, each bound checked again against the best of
// that moment, so the outcome is that of offering every candidate in order. Screening runs eight
// candidates at a time where the processor has AVX-512, with the very operations of the
// one-candidate form, so both dismiss the same candidates.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "class_split/score_bound.h"
#include "split/rows.h"

namespace velmoraine {

// A bound, with margin, on M times the score of a candidate of left weight L and table sum S
// over a window of weight M: a candidate whose bound is below the best score times M cannot
// be taken. The margin covers the rounding of the bound and of the exact score many times
// over. Infinity where the lower bounds of x ln x do not apply.
[[nodiscard]] inline double class_candidate_bound(double left_weight, double table_sum,
                                                  double window_weight) {
    const double right_weight = window_weight - left_weight;
    if (!(std::isnormal(left_weight) && std::isnormal(right_weight) && right_weight > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    const double low_left = x_log_x_lower_bound(left_weight);
    const double low_right = x_log_x_lower_bound(right_weight);
    const double bound = table_sum - low_left - low_right;
    const double margin =
        1e-12 * (std::fabs(table_sum) + std::fabs(low_left) + std::fabs(low_right) + window_weight);
    return bound + margin;
}

struct ClassCandidateBatch {
    std::vector<double> left_weight;
    std::vector<double> table_sum;
    std::vector<std::uint32_t> left_rows;
    std::vector<std::uint32_t> code;
    std::vector<SplitKind> kind;
    std::vector<double> bound;       // class_candidate_bound of each candidate
    std::vector<std::uint8_t> kept;  // one bit per candidate, eight candidates a byte
    std::size_t size = 0;

    // Empties the batch and makes room for `capacity` candidates.
    void reset(std::size_t capacity);

    // Appends candidates after the batch's current ones through copies of its pointers held
    // by the producer: stores of split kinds may alias anything, and through the batch itself
    // every candidate would reload its pointers.
    class Appender {
    public:
        explicit Appender(ClassCandidateBatch& batch)
            : batch_(batch),
              left_weight_(batch.left_weight.data()),
              table_sum_(batch.table_sum.data()),
              left_rows_(batch.left_rows.data()),
              code_(batch.code.data()),
              kind_(batch.kind.data()),
              size_(batch.size) {}

        // Appends a candidate; room was reserved and 1 <= rows < window.
        void add(std::uint32_t rows, double weight, double sum, std::uint32_t threshold,
                 SplitKind split_kind) {
            left_rows_[size_] = rows;
            left_weight_[size_] = weight;
            table_sum_[size_] = sum;
            code_[size_] = threshold;
            kind_[size_] = split_kind;
            ++size_;
        }

        // Hands the appended candidates to the batch.
        void finish() { batch_.size = size_; }

    private:
        ClassCandidateBatch& batch_;
        double* left_weight_;
        double* table_sum_;
        std::uint32_t* left_rows_;
        std::uint32_t* code_;
        SplitKind* kind_;
        std::size_t size_;
    };

    // Fills `bound` and sets the bit in `kept` of every candidate whose bound is not below
    // `threshold`; returns how many bits are set.
    std::size_t screen(double window_weight, double threshold);
};

}  // namespace velmoraine
