// Internal pieces of class split search: the running best candidate and the ways of producing
// candidates. Only the class split search's own files include this.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "class_split/class_candidates.h"
#include "class_split/class_data.h"
#include "class_split/class_split.h"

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
    void offer(std::uint64_t left_rows, double left_weight, double table_sum, std::uint32_t feature,
               std::uint32_t code, SplitKind kind) {
        if (left_rows == 0 || left_rows >= window_rows) {
            return;
        }
        // Dismiss the candidate when even a bound on its score, times M, cannot beat the
        // best score times M.
        if (class_candidate_bound(left_weight, table_sum, window_weight) < best_times_weight) {
            return;
        }
        take_if_better(left_weight, table_sum, feature, code, kind);
    }

    // Offers the batch's candidates of `feature` in order and empties the batch. The best
    // only rises, so a candidate screened out against the best of the start would be
    // dismissed by offer as well.
    void offer_batch(ClassCandidateBatch& batch, std::uint32_t feature) {
        if (batch.size == 0) {
            return;
        }
        if (batch.screen(window_weight, best_times_weight) != 0) {
            const std::size_t bytes = (batch.size + 7) / 8;
            for (std::size_t b = 0; b < bytes; ++b) {
                unsigned bits = batch.kept[b];
                while (bits != 0) {
                    const std::size_t i = 8 * b + static_cast<std::size_t>(std::countr_zero(bits));
                    bits &= bits - 1;
                    if (!(batch.bound[i] < best_times_weight)) {
                        take_if_better(batch.left_weight[i], batch.table_sum[i], feature,
                                       batch.code[i], batch.kind[i]);
                    }
                }
            }
        }
        batch.size = 0;
    }

    // Scores a candidate the bound did not dismiss; keeps it if strictly better.
    void take_if_better(double left_weight, double table_sum, std::uint32_t feature,
                        std::uint32_t code, SplitKind kind) {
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
                       const ClassWindow& window, ClassSplitScratch& scratch, BestClassSplit& best);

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
