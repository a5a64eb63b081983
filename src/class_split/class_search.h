// Internal pieces of class split search: the running best candidate and the ways of producing
// candidates. Only the class split search's own files include this.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "class_split/class_data.h"
#include "class_split/class_split.h"
#include "class_split/score_bound.h"

namespace velmoraine::class_search {

// The window and the best candidate seen so far; candidates are offered in visiting order.
struct BestClassSplit {
    double window_weight = 0.0;
    std::uint64_t window_rows = 0;
    float parent = 0.0f;
    float best_score = 0.0f;
    double best_times_weight = 0.0;  // best_score * M, the bound's threshold
    Split best;
    bool found = false;

    explicit BestClassSplit(const ClassWindow& window)
        : window_weight(window.weight),
          window_rows(window.length),
          parent(class_parent_score(window)),
          best_score(parent),
          best_times_weight(static_cast<double>(parent) * window.weight) {}

    // Scores a candidate with left_rows in [1, window - 1]; keeps it if strictly better.
    void offer(std::uint64_t left_rows, double left_weight, double table_sum,
               std::uint32_t feature, std::uint32_t code, SplitKind kind) {
        if (left_rows == 0 || left_rows >= window_rows) {
            return;
        }
        const double right_weight = window_weight - left_weight;
        if (std::isnormal(left_weight) && std::isnormal(right_weight) && right_weight > 0.0) {
            // Dismiss the candidate when even a bound on its score, times M, cannot beat the
            // best score times M. The margin covers the rounding of the bound and of the exact
            // score many times over, so a dismissed candidate would never have been taken.
            const double low_left = x_log_x_lower_bound(left_weight);
            const double low_right = x_log_x_lower_bound(right_weight);
            const double bound = table_sum - low_left - low_right;
            const double margin = 1e-12 * (std::fabs(table_sum) + std::fabs(low_left) +
                                           std::fabs(low_right) + window_weight);
            if (bound + margin < best_times_weight) {
                return;
            }
        }
        const float score = class_split_score(left_weight, table_sum, window_weight);
        if (score > best_score) {
            best_score = score;
            best_times_weight = static_cast<double>(score) * window_weight;
            best = Split{feature, code, kind, 0.0f};
            found = true;
        }
    }

    [[nodiscard]] std::optional<Split> result() const;
};

// Exhaustive search over scratch.features; the window rows are window_rows.
void search_exhaustive(const ClassData& data, std::span<const std::uint32_t> window_rows,
                       const ClassWindow& window, ClassSplitScratch& scratch,
                       BestClassSplit& best);

// Draws the random-splitter candidates of the node rows[start, start + count).
void draw_class_candidates(const ClassData& data, const Config& config,
                           std::span<const std::uint32_t> rows, std::size_t start,
                           std::size_t count, std::size_t window, Rng& rng,
                           ClassSplitScratch& scratch);

// Moves the window rows below each candidate's code to its left side and offers the
// candidates in draw order.
void score_class_candidates(const ClassData& data, std::span<const std::uint32_t> window_rows,
                            const ClassWindow& window, ClassSplitScratch& scratch,
                            BestClassSplit& best);

}  // namespace velmoraine::class_search
