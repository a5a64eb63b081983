// Exhaustive regression search. One pass over the window fills the histograms of the cheap
// features and the ranked keys of the others; then every sampled feature is searched in
// sampled order by its own method.
//
// Histogram order, per code b = 1 .. k - 1: the equality candidate at b (b <= k - 2), then the
// ordered candidate at b (rows below b on the left). Sorted order, per run of equal code v:
// the equality candidate at v (v != 0, v + 1 < k), then the ordered candidate at the next
// run's code. Example, window codes 0, 0, 2, 3 of a feature with k = 9 (sorted): ordered at 2;
// equality at 2, ordered at 3; equality at 3.
//
// The bins and keys of one pass are held to slab_bytes: a node of many sampled features (a wide
// table's) searches them in slabs of consecutive features, each with a pass of its own, so
// that a tree's scratch does not grow with the table's width. A node of many window rows,
// grown while some workers of the fit are idle, cuts a slab's features into consecutive parts
// searched at the same time, each with its own pass over the window. Either way the node's
// split is the one the search in order finds.
#include <algorithm>
#include <cstdlib>

#include "common/parallel.h"
#include "split/key_ranking.h"
#include "split/ranked_keys.h"
#include "split/regression_search.h"

namespace velmoraine::regression_search {

namespace {

// Decides each sampled feature's method.
void plan_features(const EncodedData& data, std::size_t window, SplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    scratch.plan.resize(sampled);
    for (std::size_t j = 0; j < sampled; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::uint64_t cutoffs = cutoff_count(data, feature);
        if (cutoffs > window) {
            const std::uint64_t* inherited = scratch.lists.find(feature);
            scratch.plan[j] = inherited != nullptr
                                  ? FeaturePlan{SearchMethod::inherited, 0, inherited}
                                  : FeaturePlan{SearchMethod::sorted, 0, nullptr};
        } else if (cutoffs < 2) {
            scratch.plan[j] = FeaturePlan{SearchMethod::none, 0, nullptr};
        } else {
            scratch.plan[j] = FeaturePlan{SearchMethod::histogram, 0, nullptr};
        }
    }
}

// Lays out the bins and keys of the slab of sampled features from `begin` on, as many as
// slab_bytes holds and at least one; returns its end.
std::size_t lay_out_slab(const EncodedData& data, std::size_t window, SplitScratch& scratch,
                         std::size_t begin) {
    const std::size_t sampled = scratch.features.size();
    scratch.histogram.clear();
    scratch.sorted.clear();
    std::size_t bins = 0;
    std::size_t keys = 0;
    std::size_t end = begin;
    for (; end < sampled; ++end) {
        FeaturePlan& plan = scratch.plan[end];
        const std::uint32_t feature = scratch.features[end];
        const std::size_t more_bins =
            plan.method == SearchMethod::histogram ? cutoff_count(data, feature) : 0;
        const std::size_t more_keys = plan.method == SearchMethod::sorted ? window : 0;
        const std::size_t bytes = (bins + more_bins) * sizeof(HistogramBin) +
                                  2 * (keys + more_keys) * sizeof(std::uint64_t);
        if (end > begin && bytes > slab_bytes) {
            break;
        }
        const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(feature) * data.codes.col_stride;
        if (plan.method == SearchMethod::histogram) {
            plan.offset = bins;
            scratch.histogram.push_back(WindowFeature{column, bins});
        } else if (plan.method == SearchMethod::sorted) {
            plan.offset = keys;
            scratch.sorted.push_back(WindowFeature{column, keys});
        }
        bins += more_bins;
        keys += more_keys;
    }
    if (scratch.bins.size() < bins) {
        scratch.bins.resize(bins);
    }
    std::fill_n(scratch.bins.begin(), bins, HistogramBin{});
    if (scratch.window_keys.size() < keys) {
        scratch.window_keys.resize(keys);
        scratch.ranked_keys.resize(keys);
    }
    return end;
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
                 SplitScratch& scratch, std::span<const WindowFeature> histogram_features,
                 std::span<const WindowFeature> sorted_features) {
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    const float* targets = scratch.window_targets.data();
    const WindowFeature* histogram = histogram_features.data();
    const std::size_t n_histogram = histogram_features.size();
    const WindowFeature* sorted = sorted_features.data();
    const std::size_t n_sorted = sorted_features.size();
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

// Without `equality`, the feature's codes are not exact values and yield ordered candidates
// alone.
void histogram_candidates(const HistogramBin* block, std::uint64_t cutoffs, std::uint32_t feature,
                          bool equality, BestSplit& best) {
    CandidateBatch::Appender out = best.appender(feature);
    const std::uint64_t window = best.totals.count;
    SplitStats below{block[0].count, block[0].sum, block[0].sum_sq};
    for (std::uint64_t b = 1; b < cutoffs && below.count < window; ++b) {
        const HistogramBin& bin = block[b];
        const auto code = static_cast<std::uint32_t>(b);
        if (equality && b + 2 <= cutoffs && bin.count >= 1 && bin.count < window) {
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
                       std::uint32_t feature, std::uint64_t cutoffs, bool equality,
                       BestSplit& best) {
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
        if (equality && code != 0 && std::uint64_t{code} + 1 < cutoffs && run.count < window) {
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

// Searches the sampled features [begin, end) by their planned methods, recording in
// scratch.ties whether some code occurs on more than one window row of a sorted feature.
void search_features(const EncodedData& data, std::size_t window, SplitScratch& scratch,
                     std::size_t begin, std::size_t end, KeyRankBuffers& key_rank,
                     BestSplit& best) {
    for (std::size_t j = begin; j < end; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const FeaturePlan plan = scratch.plan[j];
        const bool equality = allows_equality(data.exact_features, feature);
        if (plan.method == SearchMethod::sorted) {
            std::uint64_t* ranked = scratch.ranked_keys.data() + plan.offset;
            rank_keys(scratch.window_keys.data() + plan.offset, window, ranked, key_rank);
            scratch.ties[j] =
                sorted_candidates(ranked, window, scratch.window_targets.data(), feature,
                                  cutoff_count(data, feature), equality, best);
        } else if (plan.method == SearchMethod::inherited) {
            scratch.ties[j] =
                sorted_candidates(plan.inherited, window, scratch.window_targets.data(), feature,
                                  cutoff_count(data, feature), equality, best);
        } else if (plan.method == SearchMethod::histogram) {
            histogram_candidates(scratch.bins.data() + plan.offset, cutoff_count(data, feature),
                                 feature, equality, best);
        }
    }
}

// Hands the node's ranked keys to the lists, feature by feature in sampled order: those it
// inherited, and those it ranked in its last slab (`last` on), whose keys are still there.
void note_lists(SplitScratch& scratch, std::size_t last) {
    for (std::size_t j = 0; j < scratch.features.size(); ++j) {
        const FeaturePlan plan = scratch.plan[j];
        if (plan.method == SearchMethod::sorted && j >= last) {
            scratch.lists.note_ranked(scratch.features[j], scratch.ranked_keys.data() + plan.offset,
                                      scratch.ties[j] != 0);
        } else if (plan.method == SearchMethod::inherited) {
            scratch.lists.note_inherited(scratch.features[j], scratch.ties[j] != 0);
        }
    }
    scratch.lists.note_unsearched();
}

// Window rows from which a node's search may be split over idle workers: below, a part's
// work would not outweigh handing it to another thread.
constexpr std::size_t parallel_search_rows = 1024;

// Parts into which `features` sampled features of a node are cut: one unless idle workers
// exist.
std::size_t search_parts(const SplitScratch& scratch, std::size_t window, std::size_t features) {
    if (scratch.spare == nullptr || window < parallel_search_rows) {
        return 1;
    }
    const std::size_t idle = scratch.spare->idle();
    return std::min(features, idle + 1);
}

// Each part reads the window for its own features and keeps the first best candidate of its
// features; parts taken in order, each replacing the best only when strictly better, end at
// the candidate that the search of all features in order finds.
void search_in_parts(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                     SplitScratch& scratch, BestSplit& best, std::size_t first, std::size_t last,
                     std::size_t parts) {
    const std::size_t window = window_rows.size();
    const std::size_t sampled = last - first;
    if (scratch.parts.size() < parts) {
        scratch.parts.resize(parts);
    }
    isolated_each(parts, [&](std::size_t p) {
        SearchPart& part = scratch.parts[p];
        const std::size_t begin = first + sampled * p / parts;
        const std::size_t end = first + sampled * (p + 1) / parts;
        part.histogram.clear();
        part.sorted.clear();
        for (std::size_t j = begin; j < end; ++j) {
            const FeaturePlan plan = scratch.plan[j];
            const std::ptrdiff_t column =
                static_cast<std::ptrdiff_t>(scratch.features[j]) * data.codes.col_stride;
            if (plan.method == SearchMethod::histogram) {
                part.histogram.push_back(WindowFeature{column, plan.offset});
            } else if (plan.method == SearchMethod::sorted) {
                part.sorted.push_back(WindowFeature{column, plan.offset});
            }
        }
        read_window(data, window_rows, scratch, part.histogram, part.sorted);
        part.batch.reset(2 * window + 2);
        BestSplit own(best.totals, best.prior, part.batch);
        search_features(data, window, scratch, begin, end, part.key_rank, own);
        part.found = own.found;
        part.best = own.best;
        part.best_score = own.best_score;
    });
    for (std::size_t p = 0; p < parts; ++p) {
        const SearchPart& part = scratch.parts[p];
        if (part.found && part.best_score > best.best_score) {
            best.best_score = part.best_score;
            best.best = part.best;
            best.found = true;
        }
    }
}

}  // namespace

void search_exhaustive(const EncodedData& data, std::span<const std::uint32_t> window_rows,
                       SplitScratch& scratch, BestSplit& best) {
    const std::size_t window = window_rows.size();
    const std::size_t sampled = scratch.features.size();
    plan_features(data, window, scratch);
    scratch.ties.assign(sampled, 0);
    std::size_t begin = 0;
    do {
        const std::size_t end = lay_out_slab(data, window, scratch, begin);
        const std::size_t parts = search_parts(scratch, window, end - begin);
        if (parts > 1) {
            search_in_parts(data, window_rows, scratch, best, begin, end, parts);
        } else {
            read_window(data, window_rows, scratch, scratch.histogram, scratch.sorted);
            // A feature yields at most two candidates per code or per window row.
            scratch.batch.reset(2 * window + 2);
            search_features(data, window, scratch, begin, end, scratch.key_rank, best);
        }
        if (end == sampled) {
            note_lists(scratch, begin);
        }
        begin = end;
    } while (begin < sampled);
}

}  // namespace velmoraine::regression_search
