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
    outcome.window_mean = window_mean;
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

    // Candidates are scored on the targets less the window's first one: the score does not
    // depend on a common offset, but float sums of squares of offset targets lose their
    // spread (100.0 and 100.01 would score as equal). Differences of nearby floats are exact,
    // so targets y and y + c give the same shifted values and the same splits.
    scratch.window_targets.resize(window);
    float* window_targets = scratch.window_targets.data();
    const float* targets = data.targets.data();
    const float origin = targets[window_rows[0]];
    SplitStats totals;
    double sum = 0.0;  // the window mean's, in double precision as a leaf's mean is
    for (std::size_t i = 0; i < window; ++i) {
        const float target = targets[window_rows[i]];
        sum += target;
        window_targets[i] = target - origin;
        totals.add(window_targets[i]);
    }

    BestSplit best(totals, config.split_prior_rows, scratch.batch);
    best.window_mean = static_cast<float>(sum / static_cast<double>(window));
    if (config.random_splitter) {
        score_random_candidates(data, window_rows, scratch, best);
    } else {
        search_exhaustive(data, window_rows, scratch, best);
    }
    return best.result();
}

}  // namespace velmoraine
