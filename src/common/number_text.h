// Numbers and Booleans as text: the shortest decimal text that reads back to the same number,
// written without exponent, and parsing under the standard decimal grammar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoraine {

// Appends the shortest round-trip decimal form of `value` without exponent and without a
// fractional part when there is none (5, 2.5, 100000000000000000000); NaN is "NaN", the
// infinities "inf" and "-inf".
void append_shortest_fixed(std::string& out, double value);
void append_shortest_fixed(std::string& out, float value);

// The text append_shortest_fixed writes.
[[nodiscard]] std::string shortest_fixed(double value);
[[nodiscard]] std::string shortest_fixed(float value);

// The shortest round-trip decimal digits of a finite float: |value| = 0.d1...dn x 10^exponent
// with d1 non-zero and dn non-zero; zero has no digits (count 0, exponent 0).
struct ShortestDigits {
    std::array<char, 9> digits{};  // an f32 needs at most 9 significant digits
    std::size_t count = 0;
    int exponent = 0;
    bool negative = false;
};

// The digits of a finite `value` (Ryu shortest digits, through std::to_chars).
[[nodiscard]] ShortestDigits shortest_digits(float value);

// An optional "+" or "-", then digits with an optional point (a digit before or after it)
// and an optional exponent, or one of inf, infinity, nan in any letter case; nothing else.
// The result is the nearest representable value (overflow gives an infinity).
[[nodiscard]] std::optional<double> parse_float64(std::string_view text);
[[nodiscard]] std::optional<float> parse_float32(std::string_view text);

// A Boolean written as text: true, True or TRUE; false, False or FALSE (what Arrow, pandas,
// polars and spreadsheet exports write); nothing for any other text.
[[nodiscard]] std::optional<bool> parse_truth(std::string_view text);

// An optional single "+" or "-" followed by one or more ASCII digits, within range.
[[nodiscard]] std::optional<std::int64_t> parse_int64(std::string_view text);

}  // namespace velmoraine
