// Per-tree scratch of regression split search, reused by every node of one tree. Nothing in
// it carries over from one node to the next except allocated capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "forest/sampling.h"
#include "split/regression_score.h"
#include "split/rows.h"

namespace velmoraine {

// A set of (feature, code) pairs, open addressing with linear probing. Emptied in constant
// time by moving to a new generation: a slot is occupied only when its stamp is current.
class PairSet {
public:
    // Empties the set and sizes it for up to `expected` distinct pairs.
    void reset(std::size_t expected);

    // Adds the pair; false when it was already present.
    [[nodiscard]] bool insert(std::uint32_t feature, std::uint32_t code);

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
    std::size_t mask_ = 0;
};

// Totals of the window rows that carry one code of one feature.
struct HistogramBin {
    std::uint64_t count = 0;
    float sum = 0.0f;
    float sum_sq = 0.0f;
};

// A sampled feature searched by histogram: its column offset in the code matrix and the
// position of its block of cutoff-count bins.
struct HistogramFeature {
    std::ptrdiff_t column = 0;
    std::size_t block = 0;
};

// A random-splitter threshold and the window rows below it.
struct RandomCandidate {
    std::uint32_t feature = 0;
    std::uint32_t code = 0;
    SplitKind kind = SplitKind::ordered;
    std::ptrdiff_t column = 0;
    SplitStats left;
};

struct SplitScratch {
    static constexpr std::size_t no_block = static_cast<std::size_t>(-1);

    FeatureSampler sampler;
    std::vector<std::uint32_t> features;       // this node's sampled features
    std::vector<float> window_targets;         // targets of the window rows, in order
    std::vector<RankedRow> ranked;             // sorted search of one feature
    std::vector<HistogramBin> bins;            // one block per histogram feature
    std::vector<std::size_t> block_of;         // per sampled feature: its block or no_block
    std::vector<HistogramFeature> histogram;   // the histogram features, in sampled order
    std::vector<RandomCandidate> candidates;   // random splitter, in draw order
    PairSet drawn;                             // random splitter pairs already drawn
};

}  // namespace velmoraine
