// Exhaustive regression search. Histogram features are filled together in one pass over the
// window, then every sampled feature is searched in sampled order by its own method.
//
// Histogram order, per code b = 1 .. k - 1: the equality candidate at b (b <= k - 2), then the
// ordered candidate at b (rows below b on the left). Sorted order, per run of equal code v:
// the equality candidate at v (v != 0, v + 1 < k), then the ordered candidate at the next
// run's code. Example, window codes 0, 0, 2, 3 of a feature with k = 9 (sorted): ordered at 2;
// equality at 2, ordered at 3; equality at 3.
#include <algorithm>
#include <cstdlib>

#include "split/regression_search.h"

namespace velmoraine::regression_search {

namespace {

// Block markers of sampled features that have no histogram block.
constexpr std::size_t no_candidates = SplitScratch::no_block;
constexpr std::size_t sorted_feature = SplitScratch::no_block - 1;

// Lays out one block per histogram feature with at least two cutoffs; returns the bin count.
std::size_t plan_blocks(const EncodedData& data, std::size_t window, SplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    scratch.block_of.resize(sampled);
    scratch.histogram.clear();
    std::size_t bins = 0;
    for (std::size_t j = 0; j < sampled; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::uint64_t cutoffs = cutoff_count(data, feature);
        if (cutoffs > window) {
            scratch.block_of[j] = sorted_feature;
        } else if (cutoffs < 2) {
            scratch.block_of[j] = no_candidates;
        } else {
            scratch.block_of[j] = bins;
            scratch.histogram.push_back(HistogramFeature{
                static_cast<std::ptrdiff_t>(feature) * data.codes.col_stride, bins});
            bins += static_cast<std::size_t>(cutoffs);
        }
    }
    return bins;
}

// One pass over the window for all histogram features. Each bin receives its rows in window
// order whichever loop is outermost, so the loop order follows the matrix layout.
void fill_histograms(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                     SplitScratch& scratch) {
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    const float* targets = scratch.window_targets.data();
    const HistogramFeature* features = scratch.histogram.data();
    const std::size_t n_features = scratch.histogram.size();
    HistogramBin* bins = scratch.bins.data();
    const std::size_t window = window_rows.size();
    if (std::abs(data.codes.col_stride) <= std::abs(row_stride)) {
        for (std::size_t i = 0; i < window; ++i) {
            const std::uint32_t* row = codes + static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride;
            const float target = targets[i];
            const float square = target * target;
            for (std::size_t j = 0; j < n_features; ++j) {
                HistogramBin& bin = bins[features[j].block + row[features[j].column]];
                ++bin.count;
                bin.sum += target;
                bin.sum_sq += square;
            }
        }
        return;
    }
    for (std::size_t j = 0; j < n_features; ++j) {
        const std::uint32_t* column = codes + features[j].column;
        HistogramBin* block = bins + features[j].block;
        for (std::size_t i = 0; i < window; ++i) {
            const float target = targets[i];
            HistogramBin& bin = block[column[static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride]];
            ++bin.count;
            bin.sum += target;
            bin.sum_sq += target * target;
        }
    }
}

void histogram_candidates(const HistogramBin* block, std::uint64_t cutoffs, std::uint32_t feature,
                          BestSplit& best) {
    const std::uint64_t window = best.totals.count;
    SplitStats below{block[0].count, block[0].sum, block[0].sum_sq};
    for (std::uint64_t b = 1; b < cutoffs && below.count < window; ++b) {
        const HistogramBin& bin = block[b];
        const auto code = static_cast<std::uint32_t>(b);
        if (b + 2 <= cutoffs && bin.count >= 1 && bin.count < window) {
            best.offer(SplitStats{bin.count, bin.sum, bin.sum_sq}, feature, code,
                       SplitKind::equality);
        }
        if (bin.count > 0 && below.count >= 1) {
            best.offer(below, feature, code, SplitKind::ordered);
        }
        below.count += bin.count;
        below.sum += bin.sum;
        below.sum_sq += bin.sum_sq;
    }
}

void sorted_candidates(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                       std::uint32_t feature, std::uint64_t cutoffs, SplitScratch& scratch,
                       BestSplit& best) {
    const std::size_t window = window_rows.size();
    ranked_rows(data.codes, window_rows, 0, window, feature, scratch.ranked);
    const RankedRow* ranked = scratch.ranked.data();
    const float* targets = data.targets.data();
    SplitStats prefix;
    std::size_t i = 0;
    while (i < window) {
        const std::uint32_t code = ranked[i].code;
        SplitStats run;
        for (; i < window && ranked[i].code == code; ++i) {
            const float target = targets[ranked[i].row];
            run.add(target);
            prefix.add(target);
        }
        if (code != 0 && std::uint64_t{code} + 1 < cutoffs && run.count < window) {
            best.offer(run, feature, code, SplitKind::equality);
        }
        if (i < window) {
            best.offer(prefix, feature, ranked[i].code, SplitKind::ordered);
        }
    }
}

}  // namespace

void search_exhaustive(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                       SplitScratch& scratch, BestSplit& best) {
    const std::size_t bins = plan_blocks(data, window_rows.size(), scratch);
    if (scratch.bins.size() < bins) {
        scratch.bins.resize(bins);
    }
    std::fill_n(scratch.bins.begin(), bins, HistogramBin{});
    fill_histograms(data, window_rows, scratch);

    for (std::size_t j = 0; j < scratch.features.size(); ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::size_t block = scratch.block_of[j];
        if (block == sorted_feature) {
            sorted_candidates(data, window_rows, feature, cutoff_count(data, feature), scratch,
                              best);
        } else if (block != no_candidates) {
            histogram_candidates(scratch.bins.data() + block, cutoff_count(data, feature),
                                 feature, best);
        }
    }
}

}  // namespace velmoraine::regression_search
