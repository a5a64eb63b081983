// Internal pieces of regression split search: the running best candidate and the three
// ways of producing candidates. Only the split search's own files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "forest/encoded_data.h"
#include "split/candidate_batch.h"
#include "split/regression_score.h"
#include "split/regression_split.h"
#include "split/split_scratch.h"

namespace velmoraine::regression_search {

// The window totals and the best candidate seen so far. Candidates are appended in visiting
// order and scored when flushed; the best changes only for a strictly higher score. Totals,
// mean and candidates are of the shifted targets; window_mean is of the targets themselves.
struct BestSplit {
    SplitStats totals;
    float mean = 0.0f;
    float window_mean = 0.0f;
    float prior = 0.0f;
    float parent = 0.0f;
    float best_score = 0.0f;
    Split best;
    bool found = false;
    CandidateBatch& batch;

    BestSplit(const SplitStats& window_totals, float split_prior_rows, CandidateBatch& candidates)
        : totals(window_totals),
          mean(window_totals.sum / static_cast<float>(window_totals.count)),
          prior(split_prior_rows),
          parent(parent_score(window_totals)),
          best_score(parent),
          batch(candidates) {}

    // Starts appending candidates to the batch, in visiting order: all of `feature`, or each
    // of its own when it is per_candidate_feature.
    [[nodiscard]] CandidateBatch::Appender appender(std::uint32_t feature) {
        return {batch, totals.count, feature};
    }

    // Takes the appended candidates, scores them and keeps the first that beats the best so
    // far; the batch is then empty.
    void flush(const CandidateBatch::Appender& appended);

    [[nodiscard]] NodeSplit result() const;
};

// Cutoff count of feature f.
[[nodiscard]] inline std::uint64_t cutoff_count(const EncodedData& data, std::size_t feature) {
    return data.cutoff_offsets[feature + 1] - data.cutoff_offsets[feature];
}

// Exhaustive search over the sampled features in scratch.features; the window rows are
// window_rows, their shifted targets scratch.window_targets.
void search_exhaustive(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                       SplitScratch& scratch, BestSplit& best);

// Draws the random-splitter candidates of the node rows[start, start + count).
void draw_random_candidates(const EncodedData& data, const Config& config,
                            std::span<const std::uint32_t> rows, std::size_t start,
                            std::size_t count, std::size_t window, Rng& rng, SplitScratch& scratch);

// Accumulates the drawn candidates over the window and offers them in draw order.
void score_random_candidates(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                             SplitScratch& scratch, BestSplit& best);

}  // namespace velmoraine::regression_search
