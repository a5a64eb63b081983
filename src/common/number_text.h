// Numbers and Booleans as text: the shortest decimal text that reads back to the same number,
// written without exponent, and parsing under the standard decimal grammar.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

inline constexpr std::array<std::uint64_t, 9> integer_powers_of_ten = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

inline constexpr std::uint64_t zeros = 0x3030303030303030;  // eight '0' bytes

[[nodiscard]] inline bool is_digit(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10;
}

// True when each byte of `word` is an ASCII digit: its high nibble is 3, and still 3 once 6
// is added (a byte above '9' carries into it).
[[nodiscard]] inline bool eight_digits(std::uint64_t word) {
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
    return ((word & high) | (((word + 0x0606060606060606) & high) >> 4)) == 0x3333333333333333;
}

// The number that eight digits make, the first digit in the lowest byte: neighbouring
// digits, then pairs, then fours are joined by one multiplication each.
[[nodiscard]] inline std::uint64_t eight_digit_value(std::uint64_t word) {
    word = ((word & 0x0F0F0F0F0F0F0F0F) * (10 * 256 + 1)) >> 8;
    word = ((word & 0x00FF00FF00FF00FF) * (100 * 65536 + 1)) >> 16;
    return ((word & 0x0000FFFF0000FFFF) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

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
    int digits = 0;
    for (; p != end && detail::is_digit(*p); ++p) {
        m = m * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
    }
    std::size_t fraction = 0;
    if (p != end) {
        if (*p != '.') {
            return full();
        }
        ++p;
        fraction = static_cast<std::size_t>(end - p);
        if (fraction >= 1 && fraction <= 8 && text.size() >= 8) {
            // The fraction's digits in one step: the text's last 8 bytes, those before the
            // fraction read as zeros.
            std::uint64_t word;
            std::memcpy(&word, end - 8, sizeof word);
            if (fraction < 8) {
                const std::uint64_t before = (std::uint64_t{1} << (8 * (8 - fraction))) - 1;
                word = (word & ~before) | (detail::zeros & before);
            }
            if (!detail::eight_digits(word)) {
                return full();
            }
            m = m * detail::integer_powers_of_ten[fraction] + detail::eight_digit_value(word);
            digits += static_cast<int>(fraction);
        } else {
            for (; p != end; ++p) {
                if (!detail::is_digit(*p)) {
                    return full();
                }
                m = m * 10 + static_cast<std::uint64_t>(*p - '0');
                ++digits;
            }
        }
    }
    if (digits == 0 || digits > 15) {
        return full();
    }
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
