// Exhaustive class search. One pass over the window fills the class histograms of the cheap
// features and the ranked keys of the others; then every sampled feature is searched in
// sampled order by its own method. A node of many sampled features (a wide table's) does
// this for slabs of consecutive features in turn, each held to slab_bytes
// (split/split_scratch.h), so that a tree's scratch does not grow with the table's width.
//
// Histogram order, per code b = 1 .. k - 1: the equality candidate at b (b <= k - 2), then the
// ordered candidate at b (codes below b on the left). Sorted order, per run of equal code v:
// the equality candidate at v (v != 0, v + 1 < k), then the ordered candidate at the next
// run's code. Example, window codes 0, 0, 2, 3 of a feature with k = 9 (sorted): ordered at 2;
// equality at 2, ordered at 3; equality at 3.
//
// Moving g rows of class j to the left side, with l of its rows already there and r on the
// right, adds T(j, l + g) - T(j, l) + T(j, r - g) - T(j, r) to the table sum S. Sorted search
// moves one row at a time, and the step of one row of class j, for each l, is computed once
// per node for all of its features.
//
// A node whose window is all its rows hands the ranked keys of the features it sorted down
// to its children (split/ranked_lists.h), which then search those features without sorting.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#include "class_split/class_search.h"
#include "common/saturating.h"
#include "split/key_ranking.h"
#include "split/ranked_keys.h"

namespace velmoraine::class_search {

namespace {

// A feature gets a histogram when its block is no larger than the cost of sorting the window:
// k <= window and k * n_classes <= B * window, B the bit length of the window.
bool use_histogram(std::uint64_t cutoffs, std::size_t n_classes, std::size_t window) {
    const std::uint64_t sort_cost = saturating_mul(std::bit_width(window), window);
    return cutoffs <= window && saturating_mul(cutoffs, n_classes) <= sort_cost;
}

// Decides each sampled feature's method.
void plan_features(const ClassData& data, std::size_t window, ClassSplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    scratch.plan.resize(sampled);
    for (std::size_t j = 0; j < sampled; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::uint64_t cutoffs = data.cutoff_count(feature);
        if (cutoffs < 2) {
            scratch.plan[j] = FeaturePlan{SearchMethod::none, 0, nullptr};
        } else if (use_histogram(cutoffs, data.n_classes, window)) {
            scratch.plan[j] = FeaturePlan{SearchMethod::histogram, 0, nullptr};
        } else if (const std::uint64_t* inherited = scratch.lists.find(feature)) {
            scratch.plan[j] = FeaturePlan{SearchMethod::inherited, 0, inherited};
        } else {
            scratch.plan[j] = FeaturePlan{SearchMethod::sorted, 0, nullptr};
        }
    }
}

// Lays out the class histograms and keys of the slab of sampled features from `begin` on,
// as many as slab_bytes holds and at least one (see split/split_scratch.h); returns its end.
std::size_t lay_out_slab(const ClassData& data, std::size_t window, ClassSplitScratch& scratch,
                         std::size_t begin) {
    const std::size_t sampled = scratch.features.size();
    scratch.histogram_features.clear();
    scratch.sorted_features.clear();
    std::size_t cells = 0;
    std::size_t keys = 0;
    std::size_t end = begin;
    for (; end < sampled; ++end) {
        FeaturePlan& plan = scratch.plan[end];
        const std::uint32_t feature = scratch.features[end];
        const std::size_t more_cells = plan.method == SearchMethod::histogram
                                           ? data.cutoff_count(feature) * data.n_classes
                                           : 0;
        const std::size_t more_keys = plan.method == SearchMethod::sorted ? window : 0;
        const std::size_t bytes = (cells + more_cells) * sizeof(std::uint32_t) +
                                  2 * (keys + more_keys) * sizeof(std::uint64_t);
        if (end > begin && bytes > slab_bytes) {
            break;
        }
        const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(feature) * data.codes.col_stride;
        if (plan.method == SearchMethod::histogram) {
            plan.offset = cells;
            scratch.histogram_features.push_back(WindowFeature{column, cells});
        } else if (plan.method == SearchMethod::sorted) {
            plan.offset = keys;
            scratch.sorted_features.push_back(WindowFeature{column, keys});
        }
        cells += more_cells;
        keys += more_keys;
    }
    if (scratch.histogram.size() < cells) {
        scratch.histogram.resize(cells);
    }
    std::fill_n(scratch.histogram.begin(), cells, 0u);
    if (scratch.window_keys.size() < keys) {
        scratch.window_keys.resize(keys);
        scratch.ranked_keys.resize(keys);
    }
    return end;
}

// Rows ahead of the current one whose codes are requested from memory in the window pass.
constexpr std::size_t prefetch_distance = 8;

// The one pass over the window. Counts do not depend on the order rows arrive in, so the
// loop order follows the matrix layout.
void read_window(const ClassData& data, std::span<const std::uint32_t> window_rows,
                 ClassSplitScratch& scratch) {
    const std::uint32_t* codes = data.codes.data;
    const std::ptrdiff_t row_stride = data.codes.row_stride;
    const std::size_t n_classes = data.n_classes;
    const std::uint32_t* labels = scratch.window_labels.data();
    const WindowFeature* histogram = scratch.histogram_features.data();
    const std::size_t n_histogram = scratch.histogram_features.size();
    const WindowFeature* sorted = scratch.sorted_features.data();
    const std::size_t n_sorted = scratch.sorted_features.size();
    if (n_histogram + n_sorted == 0) {
        return;
    }
    std::uint32_t* cells = scratch.histogram.data();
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
            const std::uint32_t label = labels[i];
            for (std::size_t j = 0; j < n_histogram; ++j) {
                ++cells[histogram[j].offset + row[histogram[j].column] * n_classes + label];
            }
            for (std::size_t j = 0; j < n_sorted; ++j) {
                keys[sorted[j].offset + i] = ranked_key(row[sorted[j].column], i);
            }
        }
        return;
    }
    for (std::size_t j = 0; j < n_histogram; ++j) {
        const std::uint32_t* column = codes + histogram[j].column;
        std::uint32_t* block = cells + histogram[j].offset;
        for (std::size_t i = 0; i < window; ++i) {
            const std::uint32_t code =
                column[static_cast<std::ptrdiff_t>(window_rows[i]) * row_stride];
            ++block[code * n_classes + labels[i]];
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

// Per-node constants of the candidate scans.
struct WindowClasses {
    std::size_t n_classes;
    const ClassTables& tables;
    const std::uint32_t* totals;  // window counts per class
    double table_sum;             // S_W
};

// Table sum and weight of the split whose left side has the class counts `left`.
void side_of(const WindowClasses& w, const std::uint32_t* left, double& table_sum, double& weight) {
    table_sum = w.table_sum;
    weight = 0.0;
    for (std::size_t j = 0; j < w.n_classes; ++j) {
        const std::uint32_t l = left[j];
        if (l != 0) {
            const double* terms = w.tables.block_of(j);
            const std::uint32_t n = w.totals[j];
            table_sum += terms[l] + terms[n - l] - terms[n];
            weight += w.tables.weights[j] * static_cast<double>(l);
        }
    }
}

// Without `equality`, the feature's codes are not exact values and yield ordered candidates
// alone.
void histogram_candidates(const std::uint32_t* block, std::uint64_t cutoffs, std::uint32_t feature,
                          bool equality, const WindowClasses& w, std::uint32_t* left_counts,
                          ClassCandidateBatch& batch, BestClassSplit& best) {
    ClassCandidateBatch::Appender out(batch);
    const std::size_t n_classes = w.n_classes;
    const std::uint64_t window = best.window_rows;
    std::fill_n(left_counts, n_classes, 0u);
    std::uint64_t left_rows = 0;
    double left_weight = 0.0;
    double table_sum = w.table_sum;
    for (std::uint64_t b = 1; b < cutoffs && left_rows < window; ++b) {
        const std::uint32_t* below = block + (b - 1) * n_classes;
        const std::uint32_t* here = block + b * n_classes;
        std::uint64_t here_rows = 0;
        for (std::size_t j = 0; j < n_classes; ++j) {
            here_rows += here[j];
        }
        const auto code = static_cast<std::uint32_t>(b);
        if (equality && b + 2 <= cutoffs && here_rows >= 1 && here_rows < window) {
            double equality_sum = 0.0;
            double equality_weight = 0.0;
            side_of(w, here, equality_sum, equality_weight);
            out.add(static_cast<std::uint32_t>(here_rows), equality_weight, equality_sum, code,
                    SplitKind::equality);
        }
        for (std::size_t j = 0; j < n_classes; ++j) {
            const std::uint32_t g = below[j];
            if (g == 0) {
                continue;
            }
            const double* terms = w.tables.block_of(j);
            const std::uint32_t l = left_counts[j];
            const std::uint32_t r = w.totals[j] - l;
            table_sum += terms[l + g] - terms[l] + terms[r - g] - terms[r];
            left_weight += w.tables.weights[j] * static_cast<double>(g);
            left_counts[j] = l + g;
            left_rows += g;
        }
        if (here_rows > 0 && left_rows >= 1 && left_rows < window) {
            out.add(static_cast<std::uint32_t>(left_rows), left_weight, table_sum, code,
                    SplitKind::ordered);
        }
    }
    out.finish();
    best.offer_batch(batch, feature);
}

// steps[j][l] = T(j, l + 1) - T(j, l) + T(j, n_j - l - 1) - T(j, n_j - l) for l < n_j: what
// moving one more row of class j to the left side adds to the table sum. Also the greatest
// score of a one-row left side, which every equality candidate at a code held by one window
// row has: weight w_j and table sum S_W + steps[j][0] for its row's class j.
void build_steps(const WindowClasses& w, double window_weight, std::size_t window,
                 ClassSplitScratch& scratch) {
    std::size_t total = 0;
    for (std::size_t j = 0; j < w.n_classes; ++j) {
        total += w.totals[j];
    }
    if (scratch.steps.size() < total) {
        scratch.steps.resize(total);
    }
    scratch.class_steps.resize(w.n_classes);
    double* out = scratch.steps.data();
    float single_best = -std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < w.n_classes; ++j) {
        scratch.class_steps[j] = out;
        const double* terms = w.tables.block_of(j);
        const std::uint32_t n = w.totals[j];
        for (std::uint32_t l = 0; l < n; ++l) {
            out[l] = terms[l + 1] - terms[l] + terms[n - l - 1] - terms[n - l];
        }
        if (n > 0 && window > 1) {
            const float score =
                class_split_score(w.tables.weights[j], w.table_sum + out[0], window_weight);
            single_best = score > single_best ? score : single_best;
        }
        out += n;
    }
    scratch.single_best = single_best;
}

// Walks the ranked keys of one feature; returns whether some code occurs on more than one
// window row. Without Singles, the equality candidates of codes held by one window row are
// left out: the caller knows that none of them scores above the best. Without
// `exact_codes`, no equality candidate is offered at all.
template <bool Singles>
bool sorted_candidates(const std::uint64_t* keys, std::size_t window, const std::uint32_t* labels,
                       std::uint32_t feature, std::uint64_t cutoffs, bool exact_codes,
                       const WindowClasses& w, ClassSplitScratch& scratch, BestClassSplit& best) {
    std::uint32_t* left_counts = scratch.left_counts.data();
    std::uint32_t* run_counts = scratch.run_counts.data();
    std::fill_n(left_counts, w.n_classes, 0u);
    const double* weights = w.tables.weights.data();
    const double* const* steps = scratch.class_steps.data();
    ClassCandidateBatch::Appender out(scratch.batch);
    double left_weight = 0.0;
    double table_sum = w.table_sum;
    bool ties = false;
    std::size_t i = 0;
    while (i < window) {
        const std::uint32_t code = key_code(keys[i]);
        const bool equality = exact_codes && code != 0 && std::uint64_t{code} + 1 < cutoffs;
        if (i + 1 == window || key_code(keys[i + 1]) != code) {
            // A run of one row of class j: alone on the left it has weight w_j and table sum
            // S_W plus the first step of its class.
            const std::uint32_t label = labels[key_position(keys[i])];
            const double* class_steps = steps[label];
            if (Singles && equality && window > 1) {
                out.add(1, weights[label], w.table_sum + class_steps[0], code, SplitKind::equality);
            }
            const std::uint32_t l = left_counts[label];
            table_sum += class_steps[l];
            left_counts[label] = l + 1;
            left_weight += weights[label];
            ++i;
            if (i < window) {
                out.add(static_cast<std::uint32_t>(i), left_weight, table_sum, key_code(keys[i]),
                        SplitKind::ordered);
            }
            continue;
        }
        ties = true;
        const std::size_t run_start = i;
        double run_weight = 0.0;
        double run_sum = w.table_sum;
        for (; i < window && key_code(keys[i]) == code; ++i) {
            const std::uint32_t label = labels[key_position(keys[i])];
            const double* class_steps = steps[label];
            const std::uint32_t c = run_counts[label];
            run_sum += class_steps[c];
            run_counts[label] = c + 1;
            run_weight += weights[label];
            const std::uint32_t l = left_counts[label];
            table_sum += class_steps[l];
            left_counts[label] = l + 1;
            left_weight += weights[label];
        }
        const std::size_t run_rows = i - run_start;
        if (equality && run_rows < window) {
            out.add(static_cast<std::uint32_t>(run_rows), run_weight, run_sum, code,
                    SplitKind::equality);
        }
        if (i < window) {
            out.add(static_cast<std::uint32_t>(i), left_weight, table_sum, key_code(keys[i]),
                    SplitKind::ordered);
        }
        for (std::size_t k = run_start; k < i; ++k) {
            run_counts[labels[key_position(keys[k])]] = 0;
        }
    }
    out.finish();
    best.offer_batch(scratch.batch, feature);
    return ties;
}

}  // namespace

void search_exhaustive(const ClassData& data, std::span<const std::uint32_t> window_rows,
                       const ClassWindow& window, ClassSplitScratch& scratch,
                       BestClassSplit& best) {
    plan_features(data, window.length, scratch);
    scratch.left_counts.resize(data.n_classes);
    scratch.run_counts.assign(data.n_classes, 0);
    // A feature yields at most two candidates per code or per window row.
    scratch.batch.reset(2 * window.length + 2);
    const WindowClasses classes{data.n_classes, scratch.tables, scratch.window_counts.data(),
                                window.table_sum};
    bool steps_built = false;
    const auto sorted_search = [&](const std::uint64_t* ranked, std::uint32_t feature) {
        const bool exact = allows_equality(data.exact_features, feature);
        // The best only rises: once no one-row equality candidate beats it, none will.
        if (exact && scratch.single_best > best.best_score) {
            return sorted_candidates<true>(ranked, window.length, scratch.window_labels.data(),
                                           feature, data.cutoff_count(feature), exact, classes,
                                           scratch, best);
        }
        return sorted_candidates<false>(ranked, window.length, scratch.window_labels.data(),
                                        feature, data.cutoff_count(feature), exact, classes,
                                        scratch, best);
    };
    const std::size_t sampled = scratch.features.size();
    std::size_t begin = 0;
    do {
        const std::size_t end = lay_out_slab(data, window.length, scratch, begin);
        read_window(data, window_rows, scratch);
        // The keys ranked in the last slab are still there when the node splits: only those
        // are handed down, with the inherited ones.
        const bool last = end == sampled;
        for (std::size_t j = begin; j < end; ++j) {
            const std::uint32_t feature = scratch.features[j];
            const FeaturePlan plan = scratch.plan[j];
            if (plan.method == SearchMethod::sorted || plan.method == SearchMethod::inherited) {
                if (!steps_built) {
                    build_steps(classes, window.weight, window.length, scratch);
                    steps_built = true;
                }
                const std::uint64_t* ranked = plan.inherited;
                if (plan.method == SearchMethod::sorted) {
                    std::uint64_t* out = scratch.ranked_keys.data() + plan.offset;
                    rank_keys(scratch.window_keys.data() + plan.offset, window.length, out,
                              scratch.key_rank);
                    ranked = out;
                }
                const bool ties = sorted_search(ranked, feature);
                if (plan.method == SearchMethod::inherited) {
                    scratch.lists.note_inherited(feature, ties);
                } else if (last) {
                    scratch.lists.note_ranked(feature, ranked, ties);
                }
            } else if (plan.method == SearchMethod::histogram) {
                histogram_candidates(scratch.histogram.data() + plan.offset,
                                     data.cutoff_count(feature), feature,
                                     allows_equality(data.exact_features, feature), classes,
                                     scratch.left_counts.data(), scratch.batch, best);
            }
        }
        begin = end;
    } while (begin < sampled);
    scratch.lists.note_unsearched();
}

}  // namespace velmoraine::class_search
