#include "class_split/class_split.h"

#include <algorithm>

#include "class_split/class_search.h"
#include "forest/sampling.h"

namespace velmoraine {

namespace class_search {

std::optional<Split> BestClassSplit::result() const {
    if (!found) {
        return std::nullopt;
    }
    Split split = best;
    split.gain = std::max(0.0f, best_score - parent);
    if (!(split.gain > 0.0f)) {
        return std::nullopt;
    }
    return split;
}

}  // namespace class_search

ClassWindow evaluation_window(std::span<const std::uint32_t> labels,
                              std::span<const std::uint32_t> rows, std::size_t start,
                              std::size_t count, std::size_t n_classes, std::size_t window,
                              Rng& rng, ClassSplitScratch& scratch) {
    ClassWindow result;
    result.start = evaluation_start(start, count, window, rng);
    result.length = window;
    scratch.window_counts.assign(n_classes, 0);
    scratch.window_labels.resize(window);
    std::uint32_t* counts = scratch.window_counts.data();
    std::uint32_t* window_labels = scratch.window_labels.data();
    const std::uint32_t* run = rows.data() + result.start;
    for (std::size_t i = 0; i < window; ++i) {
        const std::uint32_t label = labels[run[i]];
        window_labels[i] = label;
        ++counts[label];
    }
    const ClassTables& tables = scratch.tables;
    for (std::size_t j = 0; j < n_classes; ++j) {
        result.weight += tables.weights[j] * static_cast<double>(counts[j]);
        result.table_sum += tables.term(j, counts[j]);
    }
    return result;
}

std::optional<Split> find_class_split(const ClassData& data, const Config& config,
                                      const std::vector<FeatureGroup>* groups,
                                      std::span<const std::uint32_t> rows, std::size_t start,
                                      std::size_t count, Rng& rng, ClassSplitScratch& scratch) {
    using namespace class_search;
    sample_features(data.codes.cols, config.max_features, groups, rng, scratch.sampler,
                    scratch.features);
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, config.max_node_samples));
    if (config.random_splitter) {
        draw_class_candidates(data, config, rows, start, count, window, rng, scratch);
    }
    const ClassWindow stats =
        evaluation_window(data.labels, rows, start, count, data.n_classes, window, rng, scratch);
    const std::span<const std::uint32_t> window_rows = rows.subspan(stats.start, stats.length);

    BestClassSplit best(stats);
    if (config.random_splitter) {
        score_class_candidates(data, window_rows, stats, scratch, best);
    } else {
        search_exhaustive(data, window_rows, stats, scratch, best);
    }
    return best.result();
}

}  // namespace velmoraine
