// Random-splitter regression search: the draws of split/random_draws.h, each new pair an
// ordered candidate accumulated over the window.
#include "split/random_draws.h"
#include "split/regression_search.h"

namespace velmoraine::regression_search {

void draw_random_candidates(const EncodedData& data, const Config& config,
                            std::span<const std::uint32_t> rows, std::size_t start,
                            std::size_t count, std::size_t window, Rng& rng,
                            SplitScratch& scratch) {
    scratch.candidates.clear();
    const std::ptrdiff_t col_stride = data.codes.col_stride;
    draw_random_pairs(data.codes, data.cutoff_offsets, scratch.features, rows, start, count, window,
                      config.cutoff_divisor, rng, scratch.drawn,
                      [&](std::uint32_t feature, std::uint32_t code) {
                          scratch.candidates.push_back(RandomCandidate{
                              feature, code, SplitKind::ordered,
                              static_cast<std::ptrdiff_t>(feature) * col_stride, SplitStats{}});
                      });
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
