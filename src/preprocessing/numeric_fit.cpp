#include "preprocessing/numeric_fit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <span>

#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/numeric_keys.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Negative numbers reverse their order and come first; positive ones follow.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float from_total_order_key(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key;
    return std::bit_cast<float>(bits);
}

// Sorts (key << 32 | row) items by key, in place: a most-significant-digit radix sort on
// the key's bytes (American flag sort), with std::sort for small buckets. Linear time in
// practice and no second buffer, which matters while every column sorts at once.
void radix_sort_by_key(std::span<std::uint64_t> items, int shift) {
    constexpr std::size_t small = 64;
    if (items.size() <= small || shift < 32) {
        std::ranges::sort(items);  // whole items: ties in the key fall back to row order
        return;
    }
    std::array<std::size_t, 257> start{};
    for (const std::uint64_t item : items) {
        ++start[((item >> shift) & 0xff) + 1];
    }
    for (std::size_t b = 1; b <= 256; ++b) {
        start[b] += start[b - 1];
    }
    std::array<std::size_t, 256> next{};
    std::copy_n(start.begin(), 256, next.begin());
    for (std::size_t b = 0; b < 256; ++b) {
        while (next[b] < start[b + 1]) {
            std::uint64_t item = items[next[b]];
            std::size_t digit = (item >> shift) & 0xff;
            while (digit != b) {  // carry the item to its bucket, taking the one found there
                std::swap(item, items[next[digit]++]);
                digit = (item >> shift) & 0xff;
            }
            items[next[b]++] = item;
        }
    }
    for (std::size_t b = 0; b < 256; ++b) {
        radix_sort_by_key(items.subspan(start[b], start[b + 1] - start[b]), shift - 8);
    }
}

// Groups consecutive levels of the given row counts into at most `max_levels` bins of about
// equal counts: bin b closes at the first level where the running count reaches
// (b + 1) / max_levels of the total. Gives the index of each bin's last level; a level
// heavier than a bin gets a bin of its own.
KeyRuns distinct_runs(std::span<const std::uint32_t> sorted_keys) {
    KeyRuns runs;
    for (std::size_t i = 0; i < sorted_keys.size(); ++i) {
        if (i == 0 || sorted_keys[i] != sorted_keys[i - 1]) {
            runs.keys.push_back(sorted_keys[i]);
            runs.counts.push_back(0);
        }
        ++runs.counts.back();
    }
    return runs;
}

std::vector<std::uint32_t> bin_ends(std::span<const std::uint64_t> counts,
                                    std::uint32_t max_levels) {
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts) {
        total += count;
    }
    std::vector<std::uint32_t> ends;
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        running += counts[k];
        const std::uint64_t closed = ends.size();
        // running / total >= (closed + 1) / max_levels, in integers (at most 2^32 * 2^32).
        if (running * max_levels >= (closed + 1) * total || k + 1 == counts.size()) {
            ends.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return ends;
}

namespace {

// The levels, codes and median from present rows sorted by key (key << 32 | row). The
// median is the value at position p / 2 of this sorted order, so no separate selection is
// needed.
void levels_from_sorted(std::span<const std::uint64_t> items, std::size_t rows,
                        ColumnParts& parts) {
    auto key_of = [&](std::size_t i) { return static_cast<std::uint32_t>(items[i] >> 32); };
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        distinct += i == 0 || key_of(i) != key_of(i - 1) ? 1 : 0;
    }
    parts.codes.assign(rows, 0);
    values::Numeric levels;
    levels.levels.reserve(distinct);
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || key_of(i) != key_of(i - 1)) {
            code = static_cast<std::uint32_t>(levels.levels.size());
            levels.levels.push_back(from_total_order_key(key_of(i)));
        }
        parts.codes[static_cast<std::uint32_t>(items[i])] = code;
        if (i == items.size() / 2) {
            parts.median_code = code;
            parts.fill_value = levels.levels.back();
        }
    }
    parts.values = std::move(levels);
}

// Merges the exact levels of `parts` into at most `max_levels` bins by their row counts.
void merge_levels(ColumnParts& parts, std::uint32_t max_levels) {
    std::vector<float>& levels = std::get<values::Numeric>(parts.values).levels;
    std::vector<std::uint64_t> counts(levels.size(), 0);
    for (std::size_t r = 0; r < parts.codes.size(); ++r) {
        counts[parts.codes[r]] += parts.missing[r] == 0 ? 1 : 0;
    }
    const std::vector<std::uint32_t> ends = bin_ends(counts, max_levels);
    std::vector<std::uint32_t> bin_of(levels.size());
    std::vector<float> tops(ends.size());
    for (std::uint32_t b = 0, k = 0; b < ends.size(); ++b) {
        for (; k <= ends[b]; ++k) {
            bin_of[k] = b;
        }
        tops[b] = levels[ends[b]];
    }
    for (std::uint32_t& code : parts.codes) {
        code = bin_of[code];
    }
    parts.median_code = bin_of[parts.median_code];
    levels = std::move(tops);
    parts.binned = true;
}

// Every present row's key (held in parts.codes) sorted with its row, then the exact levels;
// merged into bins when there are more than `max_levels`.
void sorted_levels(ColumnParts& parts, std::optional<std::uint32_t> max_levels) {
    const std::size_t rows = parts.codes.size();
    std::vector<std::uint64_t> items;
    items.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (parts.missing[r] == 0) {
            items.push_back(std::uint64_t{parts.codes[r]} << 32 | r);
        }
    }
    radix_sort_by_key(items);
    levels_from_sorted(items, rows, parts);
    items = {};
    if (max_levels && std::get<values::Numeric>(parts.values).levels.size() > *max_levels) {
        merge_levels(parts, *max_levels);
    }
}

// True when the key (held in parts.codes) of every present row is one of `keys`.
bool every_key_in(const ColumnParts& parts, std::span<const std::uint32_t> keys) {
    const KeyIndex index(keys);
    std::atomic<bool> all_in{true};
    parallel_chunks(parts.codes.size(), std::size_t{1} << 16,
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t r = begin;
                             r < end && all_in.load(std::memory_order_relaxed); ++r) {
                            const std::uint32_t key = parts.codes[r];
                            const std::uint32_t k = index.below(key);
                            if (parts.missing[r] == 0 && (k == keys.size() || keys[k] != key)) {
                                all_in.store(false, std::memory_order_relaxed);
                            }
                        }
                    });
    return all_in.load();
}

// Replaces each present row's key (held in parts.codes) by the number of `edges` below it,
// in parallel over rows; missing rows get 0.
void code_by_edges(ColumnParts& parts, std::span<const std::uint32_t> edges) {
    const KeyIndex index(edges);
    parallel_chunks(parts.codes.size(), std::size_t{1} << 16,
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t r = begin; r < end; ++r) {
                            parts.codes[r] =
                                parts.missing[r] != 0 ? 0 : index.below(parts.codes[r]);
                        }
                    });
}

// Bins from an evenly spaced sample of the rows. When the sample holds at most `max_levels`
// distinct values and every row holds one of them, these are the exact levels (median from
// the counts); with more, the sample's bins, topped by the column's largest value. Falls
// back to sorting the whole column when neither applies.
void sampled_levels(ColumnParts& parts, std::uint32_t max_levels, std::uint32_t largest_key) {
    const std::size_t rows = parts.codes.size();
    std::vector<std::uint64_t> sampled;  // key << 32, for the radix sort
    sampled.reserve(bin_sample_rows);
    for (std::size_t i = 0; i < bin_sample_rows; ++i) {
        const std::size_t r =
            static_cast<std::size_t>(static_cast<unsigned __int128>(i) * rows / bin_sample_rows);
        if (parts.missing[r] == 0) {
            sampled.push_back(std::uint64_t{parts.codes[r]} << 32);
        }
    }
    if (sampled.empty()) {
        sorted_levels(parts, max_levels);
        return;
    }
    radix_sort_by_key(sampled);
    std::vector<std::uint32_t> sample(sampled.size());
    std::ranges::transform(sampled, sample.begin(), [](std::uint64_t item) {
        return static_cast<std::uint32_t>(item >> 32);
    });
    sampled = {};
    auto [keys, counts] = distinct_runs(sample);
    values::Numeric levels;
    if (keys.size() <= max_levels) {
        if (!every_key_in(parts, keys)) {
            sorted_levels(parts, max_levels);
            return;
        }
        code_by_edges(parts, std::span(keys).first(keys.size() - 1));
        std::vector<std::uint64_t> present(keys.size(), 0);
        std::uint64_t p = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            present[parts.codes[r]] += parts.missing[r] == 0 ? 1 : 0;
            p += parts.missing[r] == 0 ? 1 : 0;
        }
        std::uint64_t below = 0;
        parts.median_code = 0;
        while (below + present[parts.median_code] <= p / 2) {
            below += present[parts.median_code++];
        }
        for (const std::uint32_t key : keys) {
            levels.levels.push_back(from_total_order_key(key));
        }
        parts.fill_value = levels.levels[parts.median_code];
        parts.values = std::move(levels);
        return;
    }
    const std::vector<std::uint32_t> ends = bin_ends(counts, max_levels);
    std::vector<std::uint32_t> tops;
    for (const std::uint32_t end : ends) {
        tops.push_back(keys[end]);
    }
    tops.back() = largest_key;
    const std::span<const std::uint32_t> edges = std::span(tops).first(tops.size() - 1);
    code_by_edges(parts, edges);
    const std::uint32_t median_key = sample[sample.size() / 2];
    parts.median_code = KeyIndex(edges).below(median_key);
    parts.fill_value = from_total_order_key(median_key);
    for (const std::uint32_t key : tops) {
        levels.levels.push_back(from_total_order_key(key));
    }
    parts.values = std::move(levels);
    parts.binned = true;
}

// One pass over a column's rows: marks the missing ones in `parts`, refuses a non-finite
// value, notes whether every value is whole, and hands each present row's level key on.
template <class OnKey>
Status for_present_keys(std::string_view name, const std::vector<std::optional<float>>& values,
                        ColumnParts& parts, OnKey on_key) {
    for (std::size_t r = 0; r < values.size(); ++r) {
        if (!values[r]) {
            parts.missing[r] = 1;
            continue;
        }
        const float value = *values[r];
        if (!std::isfinite(value)) {
            return fail("column " + quoted_name(name) +
                        " contains a non-finite numeric value: " + row_holds(r, value));
        }
        parts.integral = parts.integral && value == std::trunc(value);
        on_key(r, level_key(value));
    }
    return {};
}

}  // namespace

Result<ColumnParts> numeric_parts(std::string_view name, std::vector<std::optional<float>> values,
                                  std::optional<std::uint32_t> max_levels) {
    const std::size_t rows = values.size();
    if (rows > 0xffffffffu) {
        // Rows are numbered in 32 bits here, as everywhere in training.
        return fail("training data cannot exceed 2^32-1 rows");
    }
    ColumnParts parts;
    parts.name = std::string(name);
    parts.missing.assign(rows, 0);
    parts.integral = true;
    if (max_levels) {
        // Each present row's key waits in its code's place; no row list is sorted unless the
        // column is small or its sample does not decide the levels.
        parts.codes.assign(rows, 0);
        std::size_t present = 0;
        std::uint32_t largest_key = 0;
        VLM_TRY(for_present_keys(name, values, parts, [&](std::size_t r, std::uint32_t key) {
            parts.codes[r] = key;
            largest_key = std::max(largest_key, key);
            ++present;
        }));
        values = {};
        if (present <= bin_sample_rows) {
            sorted_levels(parts, max_levels);
        } else {
            sampled_levels(parts, *max_levels, largest_key);
        }
        return parts;
    }
    std::vector<std::uint64_t> items;  // key << 32 | row, of the present rows
    items.reserve(rows);
    VLM_TRY(for_present_keys(name, values, parts, [&](std::size_t r, std::uint32_t key) {
        items.push_back(std::uint64_t{key} << 32 | r);
    }));
    values = {};
    radix_sort_by_key(items);
    levels_from_sorted(items, rows, parts);
    return parts;
}

}  // namespace velmoraine
