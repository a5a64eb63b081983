// Random-splitter class search: the draws of split/random_draws.h, each new pair an ordered
// candidate. One pass over the window moves every row below a candidate's code to that
// candidate's left side, one row at a time:
//   S += T(j, l + 1) - T(j, l) + T(j, r - 1) - T(j, r),  L += w_j
// for a row of class j with l rows of its class on the left and r on the right.
#include <algorithm>

#include "class_split/class_search.h"
#include "split/random_draws.h"

namespace velmoraine::class_search {

void draw_class_candidates(const ClassData& data, const Config& config,
                           std::span<const std::uint32_t> rows, std::size_t start,
                           std::size_t count, std::size_t window, Rng& rng,
                           ClassSplitScratch& scratch) {
    scratch.candidates.clear();
    const std::ptrdiff_t col_stride = data.codes.col_stride;
    draw_random_pairs(data.codes, data.cutoff_offsets, scratch.features, rows, start, count, window,
                      config.cutoff_divisor, rng, scratch.drawn,
                      [&](std::uint32_t feature, std::uint32_t code) {
                          ClassCandidate candidate;
                          candidate.feature = feature;
                          candidate.code = code;
                          candidate.column = static_cast<std::ptrdiff_t>(feature) * col_stride;
                          scratch.candidates.push_back(candidate);
                      });
}

void score_class_candidates(const ClassData& data, std::span<const std::uint32_t> window_rows,
                            const ClassWindow& window, ClassSplitScratch& scratch,
                            BestClassSplit& best) {
    const std::size_t n_classes = data.n_classes;
    const std::size_t n_candidates = scratch.candidates.size();
    ClassCandidate* candidates = scratch.candidates.data();
    for (std::size_t c = 0; c < n_candidates; ++c) {
        candidates[c].left_rows = 0;
        candidates[c].left_weight = 0.0;
        candidates[c].table_sum = window.table_sum;
    }
    scratch.candidate_counts.assign(n_candidates * n_classes, 0);
    std::uint32_t* left_counts = scratch.candidate_counts.data();

    const ClassTables& tables = scratch.tables;
    const double* weights = tables.weights.data();
    const std::uint32_t* window_counts = scratch.window_counts.data();
    const std::uint32_t* labels = scratch.window_labels.data();
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    for (std::size_t i = 0; i < window_rows.size(); ++i) {
        const std::uint32_t* row = codes + static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride;
        const std::uint32_t label = labels[i];
        const double* terms = tables.block_of(label);
        const double weight = weights[label];
        const std::uint32_t total = window_counts[label];
        std::uint32_t* counts = left_counts + label;
        for (std::size_t c = 0; c < n_candidates; ++c, counts += n_classes) {
            ClassCandidate& candidate = candidates[c];
            if (row[candidate.column] < candidate.code) {
                const std::uint32_t l = *counts;
                const std::uint32_t r = total - l;
                candidate.table_sum += terms[l + 1] - terms[l] + terms[r - 1] - terms[r];
                candidate.left_weight += weight;
                ++candidate.left_rows;
                *counts = l + 1;
            }
        }
    }
    for (std::size_t c = 0; c < n_candidates; ++c) {
        best.offer(candidates[c].left_rows, candidates[c].left_weight, candidates[c].table_sum,
                   candidates[c].feature, candidates[c].code, candidates[c].kind);
    }
}

}  // namespace velmoraine::class_search
