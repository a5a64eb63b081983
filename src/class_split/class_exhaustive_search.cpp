// Exhaustive class search. One pass over the window fills the class histograms of the cheap
// features and the ranked keys of the others; then every sampled feature is searched in
// sampled order by its own method.
//
// Histogram order, per code b = 1 .. k - 1: the equality candidate at b (b <= k - 2), then the
// ordered candidate at b (codes below b on the left). Sorted order, per run of equal code v:
// the equality candidate at v (v != 0, v + 1 < k), then the ordered candidate at the next
// run's code. Example, window codes 0, 0, 2, 3 of a feature with k = 9 (sorted): ordered at 2;
// equality at 2, ordered at 3; equality at 3.
//
// Moving g rows of class j to the left side, with l of its rows already there and r on the
// right, adds T(j, l + g) - T(j, l) + T(j, r - g) - T(j, r) to the table sum S.
#include <algorithm>
#include <bit>
#include <cstdlib>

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

void plan_features(const ClassData& data, std::size_t window, ClassSplitScratch& scratch) {
    const std::size_t sampled = scratch.features.size();
    const std::size_t n_classes = data.n_classes;
    scratch.plan.resize(sampled);
    scratch.histogram_features.clear();
    scratch.sorted_features.clear();
    std::size_t cells = 0;
    for (std::size_t j = 0; j < sampled; ++j) {
        const std::uint32_t feature = scratch.features[j];
        const std::uint64_t cutoffs = data.cutoff_count(feature);
        const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(feature) * data.codes.col_stride;
        if (cutoffs < 2) {
            scratch.plan[j] = FeaturePlan{SearchMethod::none, 0};
        } else if (use_histogram(cutoffs, n_classes, window)) {
            scratch.plan[j] = FeaturePlan{SearchMethod::histogram, cells};
            scratch.histogram_features.push_back(WindowFeature{column, cells});
            cells += static_cast<std::size_t>(cutoffs) * n_classes;
        } else {
            const std::size_t keys = scratch.sorted_features.size() * window;
            scratch.plan[j] = FeaturePlan{SearchMethod::sorted, keys};
            scratch.sorted_features.push_back(WindowFeature{column, keys});
        }
    }
    if (scratch.histogram.size() < cells) {
        scratch.histogram.resize(cells);
    }
    std::fill_n(scratch.histogram.begin(), cells, 0u);
    const std::size_t keys = scratch.sorted_features.size() * window;
    if (scratch.ranked_keys.size() < keys) {
        scratch.ranked_keys.resize(keys);
    }
    if (scratch.spare_keys.size() < window) {
        scratch.spare_keys.resize(window);
    }
}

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
    std::uint32_t* cells = scratch.histogram.data();
    std::uint64_t* keys = scratch.ranked_keys.data();
    const std::size_t window = window_rows.size();
    if (std::abs(data.codes.col_stride) <= std::abs(row_stride)) {
        for (std::size_t i = 0; i < window; ++i) {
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
void side_of(const WindowClasses& w, const std::uint32_t* left, double& table_sum,
             double& weight) {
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

void histogram_candidates(const std::uint32_t* block, std::uint64_t cutoffs,
                          std::uint32_t feature, const WindowClasses& w,
                          std::uint32_t* left_counts, BestClassSplit& best) {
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
        if (b + 2 <= cutoffs && here_rows >= 1 && here_rows < window) {
            double equality_sum = 0.0;
            double equality_weight = 0.0;
            side_of(w, here, equality_sum, equality_weight);
            best.offer(here_rows, equality_weight, equality_sum, feature, code,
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
        if (here_rows > 0) {
            best.offer(left_rows, left_weight, table_sum, feature, code, SplitKind::ordered);
        }
    }
}

void sorted_candidates(const std::uint64_t* window_keys, std::size_t window,
                       const std::uint32_t* labels, std::uint32_t feature, std::uint64_t cutoffs,
                       const WindowClasses& w, ClassSplitScratch& scratch,
                       BestClassSplit& best) {
    std::uint64_t* keys = scratch.spare_keys.data();
    rank_keys(window_keys, window, keys, scratch.key_rank);
    std::uint32_t* left_counts = scratch.left_counts.data();
    std::uint32_t* run_counts = scratch.run_counts.data();
    std::fill_n(left_counts, w.n_classes, 0u);
    const double* weights = w.tables.weights.data();
    double left_weight = 0.0;
    double table_sum = w.table_sum;
    std::size_t i = 0;
    while (i < window) {
        const std::size_t run_start = i;
        const std::uint32_t code = key_code(keys[i]);
        double run_weight = 0.0;
        double run_sum = w.table_sum;
        for (; i < window && key_code(keys[i]) == code; ++i) {
            const std::uint32_t label = labels[key_position(keys[i])];
            const double* terms = w.tables.block_of(label);
            const std::uint32_t n = w.totals[label];
            const std::uint32_t c = run_counts[label];
            run_sum += terms[c + 1] - terms[c] + terms[n - c - 1] - terms[n - c];
            run_counts[label] = c + 1;
            run_weight += weights[label];
            const std::uint32_t l = left_counts[label];
            table_sum += terms[l + 1] - terms[l] + terms[n - l - 1] - terms[n - l];
            left_counts[label] = l + 1;
            left_weight += weights[label];
        }
        const std::size_t run_rows = i - run_start;
        if (code != 0 && std::uint64_t{code} + 1 < cutoffs && run_rows < window) {
            best.offer(run_rows, run_weight, run_sum, feature, code, SplitKind::equality);
        }
        if (i < window) {
            best.offer(i, left_weight, table_sum, feature, key_code(keys[i]),
                       SplitKind::ordered);
        }
        for (std::size_t k = run_start; k < i; ++k) {
            run_counts[labels[key_position(keys[k])]] = 0;
        }
    }
}

}  // namespace

void search_exhaustive(const ClassData& data, std::span<const std::uint32_t> window_rows,
                       const ClassWindow& window, ClassSplitScratch& scratch,
                       BestClassSplit& best) {
    plan_features(data, window.length, scratch);
    read_window(data, window_rows, scratch);
    scratch.left_counts.resize(data.n_classes);
    scratch.run_counts.assign(data.n_classes, 0);
    const WindowClasses classes{data.n_classes, scratch.tables, scratch.window_counts.data(),
                                window.table_sum};
    for (std::size_t j = 0; j < scratch.features.size(); ++j) {
        const std::uint32_t feature = scratch.features[j];
        const FeaturePlan plan = scratch.plan[j];
        if (plan.method == SearchMethod::sorted) {
            sorted_candidates(scratch.ranked_keys.data() + plan.offset, window.length,
                              scratch.window_labels.data(), feature, data.cutoff_count(feature),
                              classes, scratch, best);
        } else if (plan.method == SearchMethod::histogram) {
            histogram_candidates(scratch.histogram.data() + plan.offset,
                                 data.cutoff_count(feature), feature, classes,
                                 scratch.left_counts.data(), best);
        }
    }
}

}  // namespace velmoraine::class_search
