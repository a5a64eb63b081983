// Missing-value markers: which rendered value texts a column's marker turns into missing
// values. A marker compares texts, not values: an Int64 0 renders "0", so an integer marker
// "0" and a float marker "0.0" match it, a text marker "0.0" does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/saved_value.h"

namespace velmoraine {

// True when `text`, a rendered value, matches `marker`.
[[nodiscard]] bool marker_matches(std::string_view text, const SavedValue& marker);

// marker_matches for numbers without rendering most of them: a number can only match when
// it passes a cheap test on the value; only those candidates are rendered and compared.
struct NumberMarker {
    enum class Test : std::uint8_t { never, nan, equal };
    const SavedValue* marker = nullptr;
    Test test = Test::never;
    double value = 0.0;  // the number a candidate equals, for Test::equal

    // Whether the rendering of `number` (widened to 64 bits) matches the marker.
    [[nodiscard]] bool matches(double number) const;
};

// The number test of `marker`, which must outlive the result.
[[nodiscard]] NumberMarker number_marker(const SavedValue& marker);

}  // namespace velmoraine
