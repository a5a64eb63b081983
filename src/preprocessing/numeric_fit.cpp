#include "preprocessing/numeric_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "common/quote.h"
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

namespace {

// -0.0 and +0.0 are one level, +0.0. As two levels they could not keep the promise of the
// cutoffs: a split between them on codes becomes the native threshold -0.0, and the native
// comparison value <= -0.0 sends +0.0 to the same side as -0.0; at transform, float equality
// would also set both of their dummies for one value.
std::uint32_t level_key(float value) {
    return total_order_key(value + 0.0f);
}

}  // namespace

namespace {

// Sorts (key << 32 | row) items by key, in place: a most-significant-digit radix sort on
// the key's bytes (American flag sort), with std::sort for small buckets. Linear time in
// practice and no second buffer, which matters while every column sorts at once.
void radix_sort_by_key(std::span<std::uint64_t> items, int shift = 56) {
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

}  // namespace

Result<ColumnParts> numeric_parts(std::string_view name, std::vector<std::optional<float>> values) {
    const std::size_t rows = values.size();
    if (rows > 0xffffffffu) {
        // Rows are numbered in 32 bits here, as everywhere in training.
        return fail("training data cannot exceed 2^32-1 rows");
    }
    ColumnParts parts;
    parts.name = std::string(name);
    parts.missing.assign(rows, 0);
    parts.integral = true;
    std::vector<std::uint64_t> items;  // key << 32 | row, of the present rows
    items.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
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
        items.push_back(std::uint64_t{level_key(value)} << 32 | r);
    }
    values = {};
    radix_sort_by_key(items);
    // One walk over the sorted rows gives the levels and every row's code. The median is
    // the value at position p / 2 of this sorted order, so no separate selection is needed.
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
    return parts;
}

}  // namespace velmoraine
