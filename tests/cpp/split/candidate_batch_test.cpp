#include "split/candidate_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

namespace velmoraine {
namespace {

// Window targets with distinct values, so that every prefix has its own statistics.
std::vector<float> window_targets(std::size_t n) {
    std::vector<float> targets(n);
    for (std::size_t i = 0; i < n; ++i) {
        targets[i] = static_cast<float>((i * 37) % 101) / 7.0f - 3.0f;
    }
    return targets;
}

struct BatchCase {
    std::size_t candidates;  // batch sizes around the vector widths, for the partial groups
    float prior;
};

// Batched scores must be the very bits of split_score, whichever vector width scores them,
// and the batch reports the greatest of them.
TEST(CandidateBatchTest, ScoresEqualSplitScoreBitForBitAndGreatestIsReported) {
    const std::vector<BatchCase> cases = {
        {1, 0.0f},  {3, 3.0f},  {4, 0.0f},  {5, 3.0f},  {15, 3.0f},
        {16, 0.0f}, {17, 3.0f}, {31, 0.5f}, {33, 3.0f}, {70, 0.0f},
    };
    const std::size_t window = 40;
    const std::vector<float> targets = window_targets(window);
    SplitStats totals;
    for (const float y : targets) {
        totals.add(y);
    }
    const float mean = totals.sum / static_cast<float>(window);
    for (const BatchCase& c : cases) {
        CandidateBatch batch;
        batch.reset(c.candidates);
        std::vector<SplitStats> lefts;
        CandidateBatch::Appender out(batch, window, 0);
        for (std::size_t k = 0; k < c.candidates; ++k) {
            // Left sides of 1 to window - 1 rows, one-row sides on both ends included.
            SplitStats left;
            const std::size_t rows = 1 + (k * 13) % (window - 1);
            for (std::size_t i = 0; i < rows; ++i) {
                left.add(targets[i]);
            }
            lefts.push_back(left);
            out.offer(left, static_cast<std::uint32_t>(k), SplitKind::ordered);
        }
        batch.size = out.size();
        float greatest = -std::numeric_limits<float>::infinity();
        const float returned = batch.score_all(totals, mean, c.prior);
        for (std::size_t k = 0; k < c.candidates; ++k) {
            const float expected = split_score(lefts[k], totals, mean, c.prior);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(batch.score[k]),
                      std::bit_cast<std::uint32_t>(expected))
                << c.candidates << " candidates, prior " << c.prior << ", candidate " << k;
            greatest = std::max(greatest, expected);
        }
        EXPECT_EQ(returned, greatest) << c.candidates << " candidates, prior " << c.prior;
    }
}

}  // namespace
}  // namespace velmoraine
