// Exhaustive regression search. One pass over the window fills the histograms of the cheap
// features and the ranked keys of the others; then every sampled feature is searched in
// sampled order by its own method.
//
// Histogram order, per code b = 1 .. k - 1: the equality candidate at b (b <= k - 2), then the
// ordered candidate at b (rows below b on the left). Sorted order, per run of equal code v:
// the equality candidate at v (v != 0, v + 1 < k), then the ordered candidate at the next
// run's code. Example, window codes 0, 0, 2, 3 of a feature with k = 9 (sorted): ordered at 2;
// equality at 2, ordered at 3; equality at 3.
#include <algorithm>
#include <cstdlib>

#include "split/key_ranking.h"
#include "split/ranked_keys.h"
#include "split/regression_search.h"

namespace velmoraine::regression_search {

namespace {

// Decides each sampled feature's method and lays out its bins or keys.
void plan_features(const EncodedData& data, std::size_t window, SplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    scratch.plan.resize(sampled);
    scratch.histogram.clear();
    scratch.sorted.clear();
    std::size_t bins = 0;
    for (std::size_t j = 0; j < sampled; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::uint64_t cutoffs = cutoff_count(data, feature);
        const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(feature) * data.codes.col_stride;
        if (cutoffs > window) {
            if (const std::uint64_t* inherited = scratch.lists.find(feature)) {
                scratch.plan[j] = FeaturePlan{SearchMethod::inherited, 0, inherited};
                continue;
            }
            const std::size_t keys = scratch.sorted.size() * window;
            scratch.plan[j] = FeaturePlan{SearchMethod::sorted, keys, nullptr};
            scratch.sorted.push_back(WindowFeature{column, keys});
        } else if (cutoffs < 2) {
            scratch.plan[j] = FeaturePlan{SearchMethod::none, 0, nullptr};
        } else {
            scratch.plan[j] = FeaturePlan{SearchMethod::histogram, bins, nullptr};
            scratch.histogram.push_back(WindowFeature{column, bins});
            bins += static_cast<std::size_t>(cutoffs);
        }
    }
    if (scratch.bins.size() < bins) {
        scratch.bins.resize(bins);
    }
    std::fill_n(scratch.bins.begin(), bins, HistogramBin{});
    const std::size_t keys = scratch.sorted.size() * window;
    if (scratch.window_keys.size() < keys) {
        scratch.window_keys.resize(keys);
        scratch.ranked_keys.resize(keys);
    }
}

void add_to_bin(HistogramBin& bin, float target, float square) {
    ++bin.count;
    bin.sum += target;
    bin.sum_sq += square;
}

// Rows ahead of the current one whose codes are requested from memory in the window pass.
constexpr std::size_t prefetch_distance = 8;

// The one pass over the window. Each bin receives its rows in window order whichever loop
// is outermost, so the loop order follows the matrix layout.
void read_window(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                 SplitScratch& scratch) {
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    const float* targets = scratch.window_targets.data();
    const WindowFeature* histogram = scratch.histogram.data();
    const std::size_t n_histogram = scratch.histogram.size();
    const WindowFeature* sorted = scratch.sorted.data();
    const std::size_t n_sorted = scratch.sorted.size();
    HistogramBin* bins = scratch.bins.data();
    std::uint64_t* keys = scratch.window_keys.data();
    const std::size_t window = window_rows.size();
    if (std::abs(data.codes.col_stride) <= std::abs(row_stride)) {
        // Window rows lie anywhere in the matrix: ask for the row a few steps ahead, both ends
        // of it, since a row may span two cache lines.
        const std::ptrdiff_t row_last =
            static_cast<std::ptrdiff_t>(data.codes.cols - 1) * data.codes.col_stride;
        for (std::size_t i = 0; i < window; ++i) {
            if (i + prefetch_distance < window) {
                const std::uint32_t* ahead =
                    codes +
                    static_cast<std::ptrdiff_t>(window_rows[i + prefetch_distance]) * row_stride;
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + row_last);
            }
            const std::uint32_t* row =
                codes + static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride;
            const float target = targets[i];
            const float square = target * target;
            for (std::size_t j = 0; j < n_histogram; ++j) {
                add_to_bin(bins[histogram[j].offset + row[histogram[j].column]], target, square);
            }
            for (std::size_t j = 0; j < n_sorted; ++j) {
                keys[sorted[j].offset + i] = ranked_key(row[sorted[j].column], i);
            }
        }
        return;
    }
    for (std::size_t j = 0; j < n_histogram; ++j) {
        const std::uint32_t* column = codes + histogram[j].column;
        HistogramBin* block = bins + histogram[j].offset;
        for (std::size_t i = 0; i < window; ++i) {
            const float target = targets[i];
            add_to_bin(block[column[static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride]],
                       target, target * target);
        }
    }
    for (std::size_t j = 0; j < n_sorted; ++j) {
        const std::uint32_t* column = codes + sorted[j].column;
        std::uint64_t* segment = keys + sorted[j].offset;
        for (std::size_t i = 0; i < window; ++i) {
            const std::uint32_t code =
                column[static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride];
            segment[i] = ranked_key(code, i);
        }
    }
}

void histogram_candidates(const HistogramBin* block, std::uint64_t cutoffs, std::uint32_t feature,
                          BestSplit& best) {
    CandidateBatch::Appender out = best.appender(feature);
    const std::uint64_t window = best.totals.count;
    SplitStats below{block[0].count, block[0].sum, block[0].sum_sq};
    for (std::uint64_t b = 1; b < cutoffs && below.count < window; ++b) {
        const HistogramBin& bin = block[b];
        const auto code = static_cast<std::uint32_t>(b);
        if (b + 2 <= cutoffs && bin.count >= 1 && bin.count < window) {
            out.offer(SplitStats{bin.count, bin.sum, bin.sum_sq}, code, SplitKind::equality);
        }
        if (bin.count > 0 && below.count >= 1) {
            out.offer(below, code, SplitKind::ordered);
        }
        below.count += bin.count;
        below.sum += bin.sum;
        below.sum_sq += bin.sum_sq;
    }
    best.flush(out);
}

// Returns whether some code occurs on more than one window row.
bool sorted_candidates(const std::uint64_t* keys, std::size_t window, const float* targets,
                       std::uint32_t feature, std::uint64_t cutoffs, BestSplit& best) {
    CandidateBatch::Appender out = best.appender(feature);
    SplitStats prefix;
    SplitStats run;
    bool ties = false;
    std::uint64_t key = keys[0];
    for (std::size_t i = 0; i < window; ++i) {
        const std::uint32_t code = key_code(key);
        const float target = targets[key_position(key)];
        run.add(target);
        prefix.add(target);
        if (i + 1 < window) {
            key = keys[i + 1];
            if (key_code(key) == code) {
                continue;  // the run goes on
            }
        }
        ties = ties || run.count > 1;
        if (code != 0 && std::uint64_t{code} + 1 < cutoffs && run.count < window) {
            out.offer(run, code, SplitKind::equality);
        }
        if (i + 1 < window) {
            out.offer(prefix, key_code(key), SplitKind::ordered);
        }
        run = SplitStats{};
    }
    best.flush(out);
    return ties;
}

}  // namespace

void search_exhaustive(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                       SplitScratch& scratch, BestSplit& best) {
    const std::size_t window = window_rows.size();
    plan_features(data, window, scratch);
    read_window(data, window_rows, scratch);
    // A feature yields at most two candidates per code or per window row.
    scratch.batch.reset(2 * window + 2);
    for (std::size_t j = 0; j < scratch.features.size(); ++j) {
        const std::uint32_t feature = scratch.features[j];
        const FeaturePlan plan = scratch.plan[j];
        if (plan.method == SearchMethod::sorted) {
            std::uint64_t* ranked = scratch.ranked_keys.data() + plan.offset;
            rank_keys(scratch.window_keys.data() + plan.offset, window, ranked, scratch.key_rank);
            const bool ties = sorted_candidates(ranked, window, scratch.window_targets.data(),
                                                feature, cutoff_count(data, feature), best);
            scratch.lists.note_ranked(feature, ranked, ties);
        } else if (plan.method == SearchMethod::inherited) {
            const bool ties =
                sorted_candidates(plan.inherited, window, scratch.window_targets.data(), feature,
                                  cutoff_count(data, feature), best);
            scratch.lists.note_inherited(feature, ties);
        } else if (plan.method == SearchMethod::histogram) {
            histogram_candidates(scratch.bins.data() + plan.offset, cutoff_count(data, feature),
                                 feature, best);
        }
    }
    scratch.lists.note_unsearched();
}

}  // namespace velmoraine::regression_search
