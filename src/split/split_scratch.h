// Per-tree scratch of regression split search, reused by every node of one tree. Nothing in
// it carries over from one node to the next except allocated capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/spare_workers.h"
#include "forest/sampling.h"
#include "split/candidate_batch.h"
#include "split/key_ranking.h"
#include "split/ranked_lists.h"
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

// Bytes of histogram bins and window keys that one pass over a node's window fills (see
// exhaustive_search.cpp): 8 MiB hold the keys of 1,638 features of a 320-row window.
inline constexpr std::size_t slab_bytes = std::size_t{8} << 20;

// A sampled feature read in the window pass: its column offset in the code matrix and the
// position of its data (a block of cutoff-count bins, or a segment of window-many keys).
struct WindowFeature {
    std::ptrdiff_t column = 0;
    std::size_t offset = 0;
};

// How one sampled feature is searched at this node: inherited means sorted search over the
// ranked keys handed down by the parent.
enum class SearchMethod : std::uint8_t { none, histogram, sorted, inherited };

struct FeaturePlan {
    SearchMethod method = SearchMethod::none;
    std::size_t offset = 0;                    // its histogram block or its segment of keys
    const std::uint64_t* inherited = nullptr;  // the inherited ranked keys
};

// A random-splitter threshold and the window rows below it.
struct RandomCandidate {
    std::uint32_t feature = 0;
    std::uint32_t code = 0;
    SplitKind kind = SplitKind::ordered;
    std::ptrdiff_t column = 0;
    SplitStats left;
};

// The scratch of one part of a node's sampled features when they are searched in parallel:
// its window features, ordering buffers and candidates, and its best split.
struct SearchPart {
    std::vector<WindowFeature> histogram;
    std::vector<WindowFeature> sorted;
    KeyRankBuffers key_rank;
    CandidateBatch batch;
    Split best;
    float best_score = 0.0f;
    bool found = false;
};

// Sorted search ranks window rows as keys (code << 32) | window position: sorting the keys
// orders rows by code, equal codes by position.
struct SplitScratch {
    FeatureSampler sampler;
    std::vector<std::uint32_t> features;      // this node's sampled features
    std::vector<float> window_targets;        // window rows' targets less the first one
    std::vector<FeaturePlan> plan;            // per sampled feature: method and block
    std::vector<HistogramBin> bins;           // one block per histogram feature
    std::vector<WindowFeature> histogram;     // the histogram features, in sampled order
    std::vector<WindowFeature> sorted;        // the sorted features, in sampled order
    std::vector<std::uint64_t> window_keys;   // one segment of window keys per sorted feature
    std::vector<std::uint64_t> ranked_keys;   // the same segments, each in ascending order
    KeyRankBuffers key_rank;                  // ordering buffers of one segment
    RankedLists lists;                        // ranked keys handed down to children
    std::vector<RandomCandidate> candidates;  // random splitter, in draw order
    PairSet drawn;                            // random splitter pairs already drawn
    CandidateBatch batch;                     // candidates awaiting their scores
    std::vector<std::uint8_t> ties;           // per sampled feature: a code on several rows
    std::vector<SearchPart> parts;            // parallel search of a large node
    const SpareWorkers* spare = nullptr;      // the fit's idle workers, when known
};

}  // namespace velmoraine
