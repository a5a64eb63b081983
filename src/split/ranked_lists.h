// Ranked keys handed down from a node to its children, so that small nodes rarely sort.
//
// A node whose evaluation window is the whole node ranks the keys (code << 32 | window
// position) of each feature it searches by sorting. Its children's windows are their whole
// runs too, so their keys of those features follow from the parent's: walk the parent's list
// in order, keep each key on its row's side, and renumber its position to where partition
// moves the row. Codes stay ascending; only inside a run of equal codes may the new
// positions come out of order, and such runs are re-sorted. Example: parent keys (1, 0),
// (2, 2), (5, 1), (5, 3), with rows 0 and 3 going left: partition leaves positions 0, 3 on
// the left (as 0, 1) and 2, 1 on the right (as 0, 1); the left list is (1, 0), (5, 1) and the
// right list (2, 0), (5, 1).
//
// Lists live in one arena used as a stack: a split replaces the node's lists by its right
// child's and then its left child's, so that the child grown next (the left one) is always on
// top. A node's lists are freed when it becomes a leaf or splits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "forest/encoded_data.h"
#include "split/rows.h"

namespace velmoraine {

// Nodes of at most this many rows hand ranked keys down; the bound keeps the lists of one
// tree within a few times this many keys per feature.
inline constexpr std::uint64_t max_inherited_rows = 4096;

// Keys that the lists of one tree hold at most, 16 MiB: a split of a wide table's node hands
// down the first lists in recorded order that fit beside the lists already held (the pending
// right siblings'), so that a tree's lists do not grow with the table's width. The other
// features' children rank their keys again, which gives the same keys.
inline constexpr std::size_t max_list_keys = std::size_t{1} << 21;

// The lists one node inherited: n_lists lists of `count` keys, `stride` apart in the arena.
struct ListSet {
    std::size_t keys = 0;
    std::size_t features = 0;
    std::size_t stride = 0;
    std::uint32_t n_lists = 0;
};

struct ChildLists {
    ListSet left;
    ListSet right;
};

class RankedLists {
public:
    // Makes `set` the lists of the node about to be searched, a node of `count` rows.
    void enter(const ListSet& set, std::size_t count, std::size_t n_features);

    // The current node's inherited ranked keys of `feature`, or null.
    [[nodiscard]] const std::uint64_t* find(std::uint32_t feature) const;

    // Records that the search ranked `feature` by its inherited list; `ties` tells whether
    // some code occurs more than once in it.
    void note_inherited(std::uint32_t feature, bool ties);

    // Records the inherited lists the search did not use, so that they are handed down too.
    void note_unsearched();

    // Records a list the search ranked itself; it must stay unchanged until split or leave.
    void note_ranked(std::uint32_t feature, const std::uint64_t* keys, bool ties);

    // Ends the current node without handing lists down.
    void leave();

    // Ends the current node, rows[start, start + count), with the split: partitions the run
    // exactly as partition does (returning the left count) and hands the children lists
    // built from the recorded ones. Both are empty when neither child has `min_rows` rows.
    [[nodiscard]] std::size_t split(const EncodedData& data, std::span<std::uint32_t> rows,
                                    std::size_t start, std::size_t count, std::uint32_t feature,
                                    std::uint32_t threshold, SplitKind kind, std::size_t min_rows,
                                    ChildLists& children);

private:
    struct Noted {
        std::uint32_t feature = 0;
        bool inherited = false;
        bool ties = false;
        const std::uint64_t* keys = nullptr;  // ranked by the search itself
    };

    // The ranked keys of a recorded list.
    [[nodiscard]] const std::uint64_t* keys_of(const Noted& noted) const;
    // Fills goes_left_ for the run's positions and order_ with them as partition leaves them;
    // returns the left count.
    std::size_t simulate_partition(const EncodedData& data, const std::uint32_t* run,
                                   std::size_t count, std::uint32_t feature,
                                   std::uint32_t threshold, SplitKind kind);

    void forget_current();

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> features_;
    std::size_t keys_top_ = 0;
    std::size_t features_top_ = 0;
    ListSet current_;
    std::size_t current_count_ = 0;
    std::vector<std::int32_t> list_of_feature_;  // per feature: its current list, or -1
    std::vector<std::uint8_t> current_noted_;    // per current list: recorded yet
    std::vector<Noted> noted_;
    std::vector<std::uint8_t> goes_left_;      // per parent position
    std::vector<std::uint32_t> order_;         // parent positions as partition leaves them
    std::vector<std::uint32_t> new_position_;  // per parent position: position in its child
    std::vector<std::uint32_t> run_copy_;      // the run's rows before partition
};

}  // namespace velmoraine
