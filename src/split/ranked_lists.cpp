#include "split/ranked_lists.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "split/ranked_keys.h"

namespace velmoraine {

namespace {

// A list's entry in the feature arena: the feature, and this bit when its codes have ties.
constexpr std::uint32_t ties_bit = 0x80000000u;
// Runs of equal codes up to this length are re-sorted by insertion.
constexpr std::size_t insertion_run = 16;

void insertion_sort(std::uint64_t* keys, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t j = i;
        for (; j > 0 && key < keys[j - 1]; --j) {
            keys[j] = keys[j - 1];
        }
        keys[j] = key;
    }
}

// Keys ascend by code; puts each run of equal codes in position order.
void order_runs(std::uint64_t* keys, std::size_t n) {
    std::size_t i = 0;
    while (i + 1 < n) {
        if (key_code(keys[i]) != key_code(keys[i + 1])) {
            ++i;
            continue;
        }
        std::size_t end = i + 2;
        while (end < n && key_code(keys[end]) == key_code(keys[i])) {
            ++end;
        }
        if (end - i <= insertion_run) {
            insertion_sort(keys + i, end - i);
        } else {
            std::sort(keys + i, keys + end);
        }
        i = end;
    }
}

}  // namespace

void RankedLists::enter(const ListSet& set, std::size_t count, std::size_t n_features) {
    if (list_of_feature_.size() < n_features) {
        list_of_feature_.resize(n_features, -1);
    }
    current_ = set;
    current_count_ = count;
    noted_.clear();
    current_noted_.assign(set.n_lists, 0);
    for (std::uint32_t j = 0; j < set.n_lists; ++j) {
        list_of_feature_[features_[set.features + j] & ~ties_bit] = static_cast<std::int32_t>(j);
    }
}

const std::uint64_t* RankedLists::find(std::uint32_t feature) const {
    if (feature >= list_of_feature_.size()) {
        return nullptr;  // no node entered yet
    }
    const std::int32_t j = list_of_feature_[feature];
    if (j < 0) {
        return nullptr;
    }
    return keys_.data() + current_.keys + static_cast<std::size_t>(j) * current_.stride;
}

void RankedLists::note_inherited(std::uint32_t feature, bool ties) {
    current_noted_[static_cast<std::size_t>(list_of_feature_[feature])] = 1;
    noted_.push_back(Noted{feature, true, ties, nullptr});
}

void RankedLists::note_unsearched() {
    for (std::uint32_t j = 0; j < current_.n_lists; ++j) {
        if (current_noted_[j] == 0) {
            const std::uint32_t entry = features_[current_.features + j];
            noted_.push_back(Noted{entry & ~ties_bit, true, (entry & ties_bit) != 0, nullptr});
        }
    }
}

void RankedLists::note_ranked(std::uint32_t feature, const std::uint64_t* keys, bool ties) {
    noted_.push_back(Noted{feature, false, ties, keys});
}

const std::uint64_t* RankedLists::keys_of(const Noted& noted) const {
    return noted.inherited ? find(noted.feature) : noted.keys;
}

void RankedLists::forget_current() {
    for (std::uint32_t j = 0; j < current_.n_lists; ++j) {
        list_of_feature_[features_[current_.features + j] & ~ties_bit] = -1;
    }
    if (current_.n_lists > 0) {
        // The current lists are on top of the arena: everything from them up is free.
        keys_top_ = current_.keys;
        features_top_ = current_.features;
    }
    current_ = ListSet{};
    noted_.clear();
}

void RankedLists::leave() {
    forget_current();
}

std::size_t RankedLists::simulate_partition(const EncodedData& data, const std::uint32_t* run,
                                            std::size_t count, std::uint32_t feature,
                                            std::uint32_t threshold, SplitKind kind) {
    goes_left_.resize(count);
    order_.resize(count);
    const Noted* split_list = nullptr;
    for (const Noted& noted : noted_) {
        if (noted.feature == feature) {
            split_list = &noted;
            break;
        }
    }
    if (split_list != nullptr) {
        // The split feature's ranked keys hold every position's code, in sequence.
        const std::uint64_t* keys = keys_of(*split_list);
        for (std::size_t q = 0; q < count; ++q) {
            goes_left_[key_position(keys[q])] =
                goes_left(key_code(keys[q]), threshold, kind) ? 1 : 0;
        }
    } else {
        for (std::size_t p = 0; p < count; ++p) {
            goes_left_[p] = goes_left(data.codes(run[p], feature), threshold, kind) ? 1 : 0;
        }
    }
    for (std::size_t p = 0; p < count; ++p) {
        order_[p] = static_cast<std::uint32_t>(p);
    }
    // The steps of partition, on positions instead of rows.
    std::size_t i = 0;
    std::size_t end = count;
    while (i < end) {
        if (goes_left_[order_[i]] != 0) {
            ++i;
        } else {
            --end;
            std::swap(order_[i], order_[end]);
        }
    }
    return i;
}

std::size_t RankedLists::split(const EncodedData& data, std::span<std::uint32_t> rows,
                               std::size_t start, std::size_t count, std::uint32_t feature,
                               std::uint32_t threshold, SplitKind kind, std::size_t min_rows,
                               ChildLists& children) {
    children = ChildLists{};
    const std::size_t n = count;
    std::uint32_t* run = rows.data() + start;
    const std::size_t left_count = simulate_partition(data, run, n, feature, threshold, kind);
    run_copy_.assign(run, run + n);
    for (std::size_t q = 0; q < n; ++q) {
        run[q] = run_copy_[order_[q]];
    }
    const std::size_t right_count = n - left_count;
    // The children are written above everything in use, then moved down to where the
    // current lists start (or the top, when the node inherited none).
    const bool stacked = current_.n_lists > 0;
    const std::size_t base = stacked ? current_.keys : keys_top_;
    const std::size_t feature_base = stacked ? current_.features : features_top_;
    // Each list takes n + 2 keys in the children, a spare one after each side; the lists
    // below the current ones, the pending right siblings', stay.
    const std::size_t room = max_list_keys - std::min(base, max_list_keys);
    const std::size_t k = std::min(noted_.size(), room / (n + 2));
    if (k == 0 || (left_count < min_rows && right_count < min_rows)) {
        forget_current();
        return left_count;
    }
    new_position_.resize(n);
    for (std::size_t q = 0; q < n; ++q) {
        new_position_[order_[q]] = static_cast<std::uint32_t>(q < left_count ? q : q - left_count);
    }

    // One spare key after each list takes the write of the side a key did not go to.
    const std::size_t right_stride = right_count + 1;
    const std::size_t left_stride = left_count + 1;
    const std::size_t scratch_start = keys_top_;
    const std::size_t needed = k * (right_stride + left_stride);
    if (keys_.size() < scratch_start + needed) {
        // The children's lists and the current ones, written below them, are each within
        // max_list_keys: the arena grows no further than twice that.
        if (keys_.capacity() < scratch_start + needed) {
            keys_.reserve(std::max(scratch_start + needed,
                                   std::min(2 * keys_.capacity(), 2 * max_list_keys)));
        }
        keys_.resize(scratch_start + needed);
    }
    if (features_.size() < feature_base + 2 * k) {
        features_.resize(feature_base + 2 * k);
    }
    std::uint64_t* right_lists = keys_.data() + scratch_start;
    std::uint64_t* left_lists = right_lists + k * right_stride;
    const std::uint8_t* side = goes_left_.data();
    const std::uint32_t* renumbered = new_position_.data();
    for (std::size_t j = 0; j < k; ++j) {
        const Noted& noted = noted_[j];
        const std::uint64_t* parent = keys_of(noted);
        std::uint64_t* left_out = left_lists + j * left_stride;
        std::uint64_t* right_out = right_lists + j * right_stride;
        std::size_t l = 0;
        std::size_t r = 0;
        for (std::size_t q = 0; q < n; ++q) {
            const std::uint64_t key = parent[q];
            const std::size_t p = key_position(key);
            const std::uint64_t renamed = ranked_key(key_code(key), renumbered[p]);
            const std::size_t to_left = side[p];
            left_out[l] = renamed;
            right_out[r] = renamed;
            l += to_left;
            r += 1 - to_left;
        }
        assert(l == left_count && r == right_count);
        if (noted.ties) {
            order_runs(left_out, left_count);
            order_runs(right_out, right_count);
        }
    }
    // The children's features take the slots of the current ones: forget the current lookup.
    for (std::size_t j = 0; j < k; ++j) {
        list_of_feature_[noted_[j].feature] = -1;
    }
    for (std::uint32_t j = 0; j < current_.n_lists; ++j) {
        list_of_feature_[features_[current_.features + j] & ~ties_bit] = -1;
    }
    std::uint32_t* child_features = features_.data() + feature_base;
    for (std::size_t j = 0; j < k; ++j) {
        const std::uint32_t entry = noted_[j].feature | (noted_[j].ties ? ties_bit : 0u);
        child_features[j] = entry;
        child_features[k + j] = entry;
    }
    if (scratch_start != base) {
        std::memmove(keys_.data() + base, keys_.data() + scratch_start,
                     needed * sizeof(std::uint64_t));
    }
    keys_top_ = base + needed;
    features_top_ = feature_base + 2 * k;
    current_ = ListSet{};
    noted_.clear();

    const auto n_lists = static_cast<std::uint32_t>(k);
    children.right = ListSet{base, feature_base, right_stride, n_lists};
    children.left = ListSet{base + k * right_stride, feature_base + k, left_stride, n_lists};
    return left_count;
}

}  // namespace velmoraine
