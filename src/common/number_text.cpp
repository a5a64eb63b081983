#include "common/number_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace velmoraine {
namespace {

// The shortest round-trip digits laid out without exponent. A fixed-format to_chars would
// give the exact binary value of a large number (12344999999999999737856 for 1.2345e22),
// since every fixed form of it is equally long; the digits of the scientific form are the
// shortest ones, padded here with zeros (12345000000000000000000).
template <class T>
void append_fixed(std::string& out, T value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];  // "-d.ddddddddddddddddde-308" at most
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const char* p = buffer;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char kept[24];
    std::size_t count = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') {
            kept[count++] = *p;
        }
    }
    const std::string_view digits(kept, count);
    int exponent = 0;  // of the first digit
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    const auto n = static_cast<int>(digits.size());
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Checks the digits-point-exponent grammar of an unsigned number and returns the decimal
// order of magnitude of its first non-zero digit (1 for 1..9, 0 for 0.1..0.9), saturated;
// used only to tell an overflow from an underflow.
std::optional<long long> unsigned_decimal_magnitude(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    long long magnitude = 0;
    bool seen_nonzero = false;
    long long integer_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (seen_nonzero || text[i] != '0') {
            seen_nonzero = true;
            ++integer_digits;
        }
        ++i;
        ++digits;
    }
    long long leading_fraction_zeros = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            if (!seen_nonzero) {
                if (text[i] == '0') {
                    ++leading_fraction_zeros;
                } else {
                    seen_nonzero = true;
                }
            }
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    magnitude = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        if (i == text.size()) {
            return std::nullopt;
        }
        long long exponent = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            exponent = exponent < 100000000 ? exponent * 10 + (text[i] - '0') : exponent;
        }
        magnitude += negative ? -exponent : exponent;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    return magnitude;
}

// The exact powers of ten of a float (up to 10^10) and of a double (up to 10^22).
template <class T>
constexpr int exact_powers = std::is_same_v<T, float> ? 10 : 22;

template <class T>
constexpr std::array<T, exact_powers<T> + 1> powers_of_ten = [] {
    std::array<T, exact_powers<T> + 1> powers{};
    T power = 1;
    for (T& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

constexpr std::uint64_t exact_doubles = std::uint64_t{1} << 53;

// A float from the correctly rounded double d of a decimal, or nothing when rounding d again
// could differ from rounding the decimal itself: that happens only when d lies exactly half
// way between two floats (29 bits below a normal float's last place: 1 then zeros), since no
// double lies between the decimal and d. d is normal and far inside the float range here.
std::optional<float> float_of_rounded(double d) {
    constexpr std::uint64_t below_float = (std::uint64_t{1} << 29) - 1;
    constexpr std::uint64_t half_way = std::uint64_t{1} << 28;
    if ((std::bit_cast<std::uint64_t>(d) & below_float) == half_way) {
        return std::nullopt;
    }
    return static_cast<float>(d);
}

// Plain decimals, digits with an optional point and no exponent, whose digits make an integer
// m that a double holds exactly, with few enough fraction digits f that 10^f is exact too:
// m / 10^f is then one correctly rounded division, the value a full parse gives (for a float
// directly when m and 10^f are exact floats, else through the double when its second
// rounding is safe). Most numbers in files are of this kind. Nothing for any other text,
// which takes the full parse.
template <class T>
std::optional<T> plain_decimal(std::string_view text) {
    std::uint64_t m = 0;
    std::size_t digits = 0;
    std::size_t point = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            m = m * 10 + static_cast<std::uint64_t>(c - '0');
            if (++digits > 19 || m > exact_doubles) {
                return std::nullopt;
            }
        } else if (c == '.' && point == text.size()) {
            point = i;
        } else {
            return std::nullopt;
        }
    }
    const std::size_t fraction = point == text.size() ? 0 : text.size() - point - 1;
    if (digits == 0 || fraction > exact_powers<double>) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, float>) {
        if (m <= std::uint64_t{1} << 24 && fraction <= exact_powers<float>) {
            return static_cast<float>(m) / powers_of_ten<float>[fraction];
        }
        if (m == 0) {
            return 0.0f;
        }
        // 1 <= m <= 2^53 and f <= 22: d lies between 1e-22 and 2^53, normal as a float.
        return float_of_rounded(static_cast<double>(m) / powers_of_ten<double>[fraction]);
    } else {
        return static_cast<double>(m) / powers_of_ten<double>[fraction];
    }
}

template <class T>
std::optional<T> parse_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (const std::optional<T> plain = plain_decimal<T>(text)) {
        return negative ? -*plain : *plain;
    }
    T value{};
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        value = std::numeric_limits<T>::infinity();
    } else if (equals_ignoring_case(text, "nan")) {
        value = std::numeric_limits<T>::quiet_NaN();
    } else {
        const std::optional<long long> magnitude = unsigned_decimal_magnitude(text);
        if (!magnitude) {
            return std::nullopt;
        }
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                               std::chars_format::general);
        if (ec == std::errc::result_out_of_range) {
            value = *magnitude > 0 ? std::numeric_limits<T>::infinity() : T{0};
        } else if (ec != std::errc{} || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

}  // namespace

void append_shortest_fixed(std::string& out, double value) {
    append_fixed(out, value);
}
void append_shortest_fixed(std::string& out, float value) {
    append_fixed(out, value);
}

std::string shortest_fixed(double value) {
    std::string out;
    append_fixed(out, value);
    return out;
}

std::string shortest_fixed(float value) {
    std::string out;
    append_fixed(out, value);
    return out;
}

ShortestDigits shortest_digits(float value) {
    ShortestDigits out;
    out.negative = std::signbit(value);
    if (value == 0.0f) {
        return out;
    }
    // Scientific form without precision is the shortest round trip: "d[.ddd]e[+-]XX".
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific)
                          .ptr;
    const char* p = buffer;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') {
            out.digits[out.count++] = *p;
        }
    }
    while (out.count > 1 && out.digits[out.count - 1] == '0') {
        --out.count;
    }
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    out.exponent = exponent + 1;
    return out;
}

std::optional<double> parse_float64(std::string_view text) {
    return parse_float<double>(text);
}
std::optional<float> detail::parse_float32_text(std::string_view text) {
    return parse_float<float>(text);
}

std::optional<bool> parse_truth(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") {
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    // from_chars takes a "-" but no "+"; the digits after the sign are checked here.
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || !is_digit(text[digits])) {
        return std::nullopt;
    }
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

}  // namespace velmoraine
