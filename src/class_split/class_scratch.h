// Per-tree scratch of class split search, reused by every node of one tree. Apart from the
// tree's class tables, nothing in it carries over from one node to the next except allocated
// capacity: every buffer is cleared before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "class_split/class_candidates.h"
#include "class_split/class_tables.h"
#include "forest/sampling.h"
#include "split/key_ranking.h"
#include "split/ranked_lists.h"
#include "split/rows.h"
#include "split/split_scratch.h"

namespace velmoraine {

// A random-splitter threshold and the window rows below it: their number, weight L and the
// running table sum S of the split they make. Its class counts are a block of the scratch.
struct ClassCandidate {
    std::uint64_t left_rows = 0;
    double left_weight = 0.0;
    double table_sum = 0.0;
    std::uint32_t feature = 0;
    std::uint32_t code = 0;
    SplitKind kind = SplitKind::ordered;
    std::ptrdiff_t column = 0;
};

struct ClassSplitScratch {
    ClassTables tables;  // built once per tree
    FeatureSampler sampler;
    std::vector<std::uint32_t> features;       // this node's sampled features
    std::vector<std::uint32_t> window_labels;  // labels of the window rows, in order
    std::vector<std::uint32_t> window_counts;  // per class, over the window
    std::vector<std::uint32_t> left_counts;    // per class, left side of the running split
    std::vector<std::uint32_t> run_counts;     // per class, current run of equal codes
    std::vector<FeaturePlan> plan;             // per sampled feature: method and block
    std::vector<std::uint32_t> histogram;      // per histogram feature, code-major blocks
    std::vector<WindowFeature> histogram_features;
    std::vector<WindowFeature> sorted_features;
    std::vector<std::uint64_t> window_keys;  // one segment of window keys per sorted feature
    std::vector<std::uint64_t> ranked_keys;  // the same segments, each in ascending order
    KeyRankBuffers key_rank;
    RankedLists lists;                            // ranked keys handed down to children
    std::vector<double> steps;                    // per class, the table sum steps of one row
    std::vector<const double*> class_steps;       // per class, its block of steps
    float single_best = 0.0f;                     // best score of a one-row left side
    ClassCandidateBatch batch;                    // exhaustive candidates awaiting screening
    std::vector<ClassCandidate> candidates;       // random splitter, in draw order
    std::vector<std::uint32_t> candidate_counts;  // n_classes left counts per candidate
    PairSet drawn;
};

}  // namespace velmoraine
