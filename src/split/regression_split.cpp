#include "split/regression_split.h"

#include <algorithm>

#include "split/regression_search.h"

namespace velmoraine {

namespace regression_search {

void BestSplit::flush(const CandidateBatch::Appender& appended) {
    batch.size = appended.size();
    const float greatest = batch.score_all(totals, mean, prior);
    // Taking strictly better scores one by one in order ends at the first candidate with the
    // greatest score, when that beats the best so far.
    if (greatest > best_score) {
        const float* scores = batch.score.data();
        std::size_t i = 0;
        while (scores[i] != greatest) {
            ++i;
        }
        best_score = greatest;
        const std::uint32_t common = appended.common_feature();
        const std::uint32_t feature = common == per_candidate_feature ? batch.feature[i] : common;
        best = Split{feature, batch.code[i], batch.kind[i], 0.0f};
        found = true;
    }
    batch.size = 0;
}

NodeSplit BestSplit::result() const {
    NodeSplit outcome;
    outcome.window_mean = mean;
    if (found) {
        Split split = best;
        split.gain = std::max(0.0f, best_score - parent);
        outcome.split = split;
    }
    return outcome;
}

}  // namespace regression_search

NodeSplit find_regression_split(const EncodedData& data, const Config& config,
                                const std::vector<FeatureGroup>* groups,
                                std::span<const std::uint32_t> rows, std::size_t start,
                                std::size_t count, Rng& rng, SplitScratch& scratch) {
    using namespace regression_search;
    sample_features(data.codes.cols, config.max_features, groups, rng, scratch.sampler,
                    scratch.features);
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, config.max_node_samples));
    if (config.random_splitter) {
        draw_random_candidates(data, config, rows, start, count, window, rng, scratch);
    }
    const std::size_t window_start = evaluation_start(start, count, window, rng);
    const std::span<const std::uint32_t> window_rows = rows.subspan(window_start, window);

    scratch.window_targets.resize(window);
    float* window_targets = scratch.window_targets.data();
    const float* targets = data.targets.data();
    SplitStats totals;
    for (std::size_t i = 0; i < window; ++i) {
        const float target = targets[window_rows[i]];
        window_targets[i] = target;
        totals.add(target);
    }

    BestSplit best(totals, config.split_prior_rows, scratch.batch);
    if (config.random_splitter) {
        score_random_candidates(data, window_rows, scratch, best);
    } else {
        search_exhaustive(data, window_rows, scratch, best);
    }
    return best.result();
}

}  // namespace velmoraine
