// Random-splitter regression search. The number of draws is
//   max(4, trunc(sqrt(k) * window / cutoff_divisor)), at most k * count,
// for k sampled features. Each draw picks a sampled feature and a row of the whole node; the
// row's code becomes an ordered threshold unless that (feature, code) pair was drawn before.
// Example: k = 9, window 320, divisor 10 gives 96 draws.
#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "split/regression_search.h"

namespace velmoraine::regression_search {

namespace {

std::uint64_t draw_count(std::size_t sampled, std::size_t count, std::size_t window,
                         float cutoff_divisor) {
    const float scaled = std::sqrt(static_cast<float>(sampled)) * static_cast<float>(window) /
                         cutoff_divisor;
    const std::uint64_t draws = std::max<std::uint64_t>(4, truncate_to_u64(scaled));
    return std::min(draws, saturating_mul(sampled, count));
}

}  // namespace

void draw_random_candidates(const EncodedData& data, const Config& config,
                            std::span<const std::uint32_t> rows, std::size_t start,
                            std::size_t count, std::size_t window, Rng& rng,
                            SplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    const std::uint64_t draws = draw_count(sampled, count, window, config.cutoff_divisor);
    // Distinct pairs are bounded by the draws and by the sampled features' codes.
    std::uint64_t codes_total = 0;
    for (const std::uint32_t feature : scratch.features) {
        codes_total += cutoff_count(data, feature);
    }
    scratch.drawn.reset(static_cast<std::size_t>(std::min(draws, codes_total)));
    scratch.candidates.clear();

    const MatrixView<std::uint32_t>& codes = data.codes;
    const std::uint32_t* features = scratch.features.data();
    for (std::uint64_t d = 0; d < draws; ++d) {
        const std::uint32_t feature = features[rng.below(sampled)];
        const std::uint32_t row = rows[start + static_cast<std::size_t>(rng.below(count))];
        const std::uint32_t code = codes(row, feature);
        if (scratch.drawn.insert(feature, code)) {
            scratch.candidates.push_back(RandomCandidate{
                feature, code, SplitKind::ordered,
                static_cast<std::ptrdiff_t>(feature) * codes.col_stride, SplitStats{}});
        }
    }
}

void score_random_candidates(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                             SplitScratch& scratch, BestSplit& best) {
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    const float* targets = scratch.window_targets.data();
    RandomCandidate* candidates = scratch.candidates.data();
    const std::size_t n_candidates = scratch.candidates.size();
    for (std::size_t i = 0; i < window_rows.size(); ++i) {
        const std::uint32_t* row = codes + static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride;
        const float target = targets[i];
        for (std::size_t c = 0; c < n_candidates; ++c) {
            if (row[candidates[c].column] < candidates[c].code) {
                candidates[c].left.add(target);
            }
        }
    }
    scratch.batch.reset(n_candidates);
    CandidateBatch::Appender out = best.appender(per_candidate_feature);
    for (std::size_t c = 0; c < n_candidates; ++c) {
        out.offer(candidates[c].left, candidates[c].feature, candidates[c].code,
                  candidates[c].kind);
    }
    best.flush(out);
}

}  // namespace velmoraine::regression_search
