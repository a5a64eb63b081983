#include "split/ranked_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../training_fixture.h"

namespace velmoraine {
namespace {

using testing::TrainingSet;

// Keys (code << 32 | position) of rows[start, start + count) for `feature`, ascending.
std::vector<std::uint64_t> ranked(const TrainingSet& set, const std::vector<std::uint32_t>& rows,
                                  std::size_t start, std::size_t count, std::uint32_t feature) {
    std::vector<std::uint64_t> keys;
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint32_t code = set.codes[rows[start + p] * set.n_features + feature];
        keys.push_back((std::uint64_t{code} << 32) | p);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::uint64_t> list_of(const RankedLists& lists, std::uint32_t feature,
                                   std::size_t count) {
    const std::uint64_t* keys = lists.find(feature);
    return keys == nullptr ? std::vector<std::uint64_t>{}
                           : std::vector<std::uint64_t>(keys, keys + count);
}

struct ListCase {
    const char* name;
    std::vector<std::uint64_t> cutoffs;  // per feature; few cutoffs give long runs of ties
    std::size_t rows;
    bool repeated_rows;  // a row list with repeats, as sampling with replacement gives
    std::uint32_t split_feature;
    std::uint32_t threshold;
    SplitKind kind;
};

// A split reorders the run exactly as partition does; the lists it hands down, and those its
// left child hands down in turn (searched or not), are exactly the children's own ranked
// keys; and the right child's lists survive the left child's split.
TEST(RankedListsTest, HandedDownListsEqualTheChildrensRankedKeys) {
    const std::vector<ListCase> cases = {
        {"distinct codes", {100000, 100000, 100000}, 300, false, 0, 50000, SplitKind::ordered},
        {"long runs of ties", {4, 100000, 7}, 200, false, 1, 30000, SplitKind::ordered},
        {"repeated rows", {1000, 50, 100000}, 250, true, 2, 60000, SplitKind::ordered},
        {"equality split", {5, 100000, 3}, 120, false, 0, 2, SplitKind::equality},
    };
    for (const ListCase& c : cases) {
        const TrainingSet set = testing::random_set(c.rows, c.cutoffs, 11);
        const EncodedData data = set.data();
        std::vector<std::uint32_t> rows(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i) {
            rows[i] = static_cast<std::uint32_t>(c.repeated_rows ? (i * 7) % (c.rows / 3) : i);
        }
        const auto n_features = static_cast<std::uint32_t>(c.cutoffs.size());
        RankedLists lists;
        // The node ranks every feature itself and splits.
        std::vector<std::vector<std::uint64_t>> parent;
        lists.enter(ListSet{}, c.rows, n_features);
        for (std::uint32_t f = 0; f < n_features; ++f) {
            parent.push_back(ranked(set, rows, 0, c.rows, f));
        }
        for (std::uint32_t f = 0; f < n_features; ++f) {
            lists.note_ranked(f, parent[f].data(), true);
        }
        std::vector<std::uint32_t> partitioned = rows;
        const std::size_t left =
            partition(data.codes, partitioned, 0, c.rows, c.split_feature, c.threshold, c.kind);
        ChildLists children;
        EXPECT_EQ(
            lists.split(data, rows, 0, c.rows, c.split_feature, c.threshold, c.kind, 2, children),
            left)
            << c.name;
        EXPECT_EQ(rows, partitioned) << c.name;
        ASSERT_GT(left, 3u) << c.name;
        ASSERT_LT(left, c.rows) << c.name;

        // The left child inherits every feature and splits again on feature 0 at its median.
        lists.enter(children.left, left, n_features);
        for (std::uint32_t f = 0; f < n_features; ++f) {
            EXPECT_EQ(list_of(lists, f, left), ranked(set, rows, 0, left, f)) << c.name << " " << f;
            if (f != 1) {
                lists.note_inherited(f, true);
            }
        }
        // Feature 1 goes unsearched here and is handed down all the same.
        lists.note_unsearched();
        const std::uint64_t median = lists.find(0)[left / 2] >> 32;
        const auto code = static_cast<std::uint32_t>(median);
        partitioned = rows;
        const std::size_t inner =
            partition(data.codes, partitioned, 0, left, 0, code, SplitKind::ordered);
        ChildLists grandchildren;
        EXPECT_EQ(lists.split(data, rows, 0, left, 0, code, SplitKind::ordered, 1, grandchildren),
                  inner)
            << c.name;
        EXPECT_EQ(rows, partitioned) << c.name;
        if (inner > 0 && inner < left) {
            lists.enter(grandchildren.left, inner, n_features);
            for (std::uint32_t f = 0; f < n_features; ++f) {
                EXPECT_EQ(list_of(lists, f, inner), ranked(set, rows, 0, inner, f))
                    << c.name << " grandchild " << f;
            }
            lists.leave();
            lists.enter(grandchildren.right, left - inner, n_features);
            for (std::uint32_t f = 0; f < n_features; ++f) {
                EXPECT_EQ(list_of(lists, f, left - inner),
                          ranked(set, rows, inner, left - inner, f))
                    << c.name << " grandchild " << f;
            }
            lists.leave();
        }

        lists.enter(children.right, c.rows - left, n_features);
        for (std::uint32_t f = 0; f < n_features; ++f) {
            EXPECT_EQ(list_of(lists, f, c.rows - left), ranked(set, rows, left, c.rows - left, f))
                << c.name << " right " << f;
        }
        lists.leave();
    }
}

// A split of a wide node hands down no more than max_list_keys keys in all: the lists first
// recorded that fit, each still the child's ranked keys; the other features find no list, and
// their children rank their keys again. A split below it fits beside the pending right
// child's lists.
TEST(RankedListsTest, AWideSplitHandsDownAtMostItsShareOfKeys) {
    constexpr std::size_t n_rows = 1000;
    constexpr std::uint32_t n_features = 2200;  // 2,204,400 keys in the children without a bound
    const TrainingSet set =
        testing::random_set(n_rows, std::vector<std::uint64_t>(n_features, 100000), 5);
    const EncodedData data = set.data();
    std::vector<std::uint32_t> rows(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i) {
        rows[i] = static_cast<std::uint32_t>(i);
    }
    RankedLists lists;
    lists.enter(ListSet{}, n_rows, n_features);
    std::vector<std::vector<std::uint64_t>> parent;
    for (std::uint32_t f = 0; f < n_features; ++f) {
        parent.push_back(ranked(set, rows, 0, n_rows, f));
    }
    for (std::uint32_t f = 0; f < n_features; ++f) {
        lists.note_ranked(f, parent[f].data(), true);
    }
    ChildLists children;
    const std::size_t left =
        lists.split(data, rows, 0, n_rows, 0, 50000, SplitKind::ordered, 2, children);
    const std::size_t handed = max_list_keys / (n_rows + 2);
    ASSERT_LT(handed, n_features);
    EXPECT_EQ(children.left.n_lists, handed);
    EXPECT_EQ(children.right.n_lists, handed);
    lists.enter(children.left, left, n_features);
    for (std::uint32_t f = 0; f < n_features; ++f) {
        if (f < handed) {
            EXPECT_EQ(list_of(lists, f, left), ranked(set, rows, 0, left, f)) << f;
            lists.note_inherited(f, true);
        } else {
            EXPECT_EQ(lists.find(f), nullptr) << f;
        }
    }
    // The right child's lists, below the left child's, take their room.
    const std::size_t below = children.right.n_lists * children.right.stride;
    ChildLists grandchildren;
    const std::size_t inner =
        lists.split(data, rows, 0, left, 1, 50000, SplitKind::ordered, 2, grandchildren);
    ASSERT_GT(inner, 0u);
    EXPECT_EQ(grandchildren.left.n_lists, (max_list_keys - below) / (left + 2));
    lists.enter(grandchildren.left, inner, n_features);
    for (std::uint32_t f = 0; f < grandchildren.left.n_lists; ++f) {
        EXPECT_EQ(list_of(lists, f, inner), ranked(set, rows, 0, inner, f)) << f;
    }
    lists.leave();
}

}  // namespace
}  // namespace velmoraine
