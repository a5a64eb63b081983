#include "preprocessing/numeric_fit.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/quote.h"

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
std::uint32_t level_key(float value) { return total_order_key(value + 0.0f); }

}  // namespace

Result<ColumnParts> numeric_parts(std::string_view name,
                                  std::span<const std::optional<float>> values) {
    const std::size_t rows = values.size();
    ColumnParts parts;
    parts.name = std::string(name);
    parts.missing.assign(rows, 0);
    parts.integral = true;
    std::vector<std::uint32_t> keys;
    keys.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (!values[r]) {
            parts.missing[r] = 1;
            continue;
        }
        const float value = *values[r];
        if (!std::isfinite(value)) {
            return fail("column " + quoted_name(name) + " contains a non-finite numeric value");
        }
        parts.integral = parts.integral && value == std::trunc(value);
        keys.push_back(level_key(value));
    }
    // The median is read from the sort that the levels need anyway: the value at position
    // p / 2 of the present values in ascending order, no separate selection pass.
    std::ranges::sort(keys);
    const std::uint32_t median_key = keys[keys.size() / 2];
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    parts.codes.assign(rows, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        if (values[r]) {
            const std::uint32_t key = level_key(*values[r]);
            parts.codes[r] =
                static_cast<std::uint32_t>(std::ranges::lower_bound(keys, key) - keys.begin());
        }
    }
    parts.median_code =
        static_cast<std::uint32_t>(std::ranges::lower_bound(keys, median_key) - keys.begin());
    parts.fill_value = from_total_order_key(median_key);

    values::Numeric levels;
    levels.levels.resize(keys.size());
    std::ranges::transform(keys, levels.levels.begin(), from_total_order_key);
    parts.values = std::move(levels);
    return parts;
}

}  // namespace velmoraine
