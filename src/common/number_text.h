// Numbers and Booleans as text: the shortest decimal text that reads back to the same number,
// written without exponent, and parsing under the standard decimal grammar.
#pragma once

#include <array>
#include <bit>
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
[[nodiscard]] inline std::optional<float> parse_float32(std::string_view text);

// parse_float32 as a flag and the value stored in `value`, for loops over many texts: an
// optional float returned through memory costs a stalled load per text.
[[nodiscard]] inline bool read_float32(std::string_view text, float& value);

// A Boolean written as text: true, True or TRUE; false, False or FALSE (what Arrow, pandas,
// polars and spreadsheet exports write); nothing for any other text.
[[nodiscard]] std::optional<bool> parse_truth(std::string_view text);

// An optional single "+" or "-" followed by one or more ASCII digits, within range.
[[nodiscard]] std::optional<std::int64_t> parse_int64(std::string_view text);

namespace detail {

[[nodiscard]] std::optional<float> parse_float32_text(std::string_view text);

inline constexpr std::array<float, 11> float_powers_of_ten = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
inline constexpr std::array<double, 16> double_powers_of_ten = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace detail

// Inline for the most common text in files, a plain decimal of at most 15 digits (an
// optional sign, digits and at most one point): m / 10^f of its exact digits m and fraction
// length f, as the full parse reads it. Any other text takes the full parse.
bool read_float32(std::string_view text, float& value) {
    const auto full = [&] {
        const std::optional<float> parsed = detail::parse_float32_text(text);
        value = parsed.value_or(0.0f);
        return parsed.has_value();
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += p != end && (*p == '-' || *p == '+') ? 1 : 0;
    std::uint64_t m = 0;
    const char* point = nullptr;
    int digits = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
        if (digit < 10) {
            m = m * 10 + digit;
            ++digits;
        } else if (*p == '.' && point == nullptr) {
            point = p;
        } else {
            return full();
        }
    }
    if (digits == 0 || digits > 15) {
        return full();
    }
    const auto fraction = static_cast<std::size_t>(point == nullptr ? 0 : end - point - 1);
    value = 0.0f;
    if (m <= std::uint64_t{1} << 24 && fraction <= 10) {
        // m and 10^f are exact floats: one correctly rounded division.
        value = static_cast<float>(m) / detail::float_powers_of_ten[fraction];
    } else if (m != 0) {
        // The correctly rounded double, rounded again unless it lies half way between two
        // floats, where rounding twice could differ from rounding the decimal once.
        const double d = static_cast<double>(m) / detail::double_powers_of_ten[fraction];
        if ((std::bit_cast<std::uint64_t>(d) & ((std::uint64_t{1} << 29) - 1)) == std::uint64_t{1}
                                                                                      << 28) {
            return full();
        }
        value = static_cast<float>(d);
    }
    value = negative ? -value : value;
    return true;
}

std::optional<float> parse_float32(std::string_view text) {
    float value = 0.0f;
    if (!read_float32(text, value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace velmoraine
