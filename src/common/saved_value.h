// A typed scalar kept as its kind and its text: a missing-value marker, a class label or a
// named value.
#pragma once

#include <cstdint>
#include <string>

namespace velmoraine {

// kind: 0 none, 1 NaN, 2 boolean ("1" or "0"), 3 integer, 4 float, 5 string.
struct SavedValue {
    std::uint8_t kind = 0;
    std::string text;

    friend bool operator==(const SavedValue&, const SavedValue&) = default;
};

}  // namespace velmoraine
