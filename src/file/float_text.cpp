#include "file/float_text.h"

#include <cmath>
#include <cstring>

#include "common/number_text.h"

namespace velmoraine {
namespace {

char* put(char* out, const char* text, std::size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

char* put_zeros(char* out, int n) {
    for (int i = 0; i < n; ++i) {
        *out++ = '0';
    }
    return out;
}

char* put_exponent_form(char* out, const ShortestDigits& d) {
    *out++ = d.digits[0];
    if (d.count > 1) {
        *out++ = '.';
        out = put(out, d.digits.data() + 1, d.count - 1);
    }
    *out++ = 'e';
    int power = d.exponent - 1;
    if (power < 0) {
        *out++ = '-';
        power = -power;
    }
    char reversed[4];
    int length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + power % 10);
        power /= 10;
    } while (power > 0);
    while (length > 0) {
        *out++ = reversed[--length];
    }
    return out;
}

}  // namespace

char* write_float_text(char* out, float value) {
    if (std::isnan(value)) {
        return put(out, "NaN", 3);
    }
    if (std::isinf(value)) {
        return value < 0 ? put(out, "-inf", 4) : put(out, "inf", 3);
    }
    const ShortestDigits d = shortest_digits(value);
    if (d.negative) {
        *out++ = '-';
    }
    if (d.count == 0) {
        return put(out, "0.0", 3);
    }
    const auto n = static_cast<int>(d.count);
    const int e = d.exponent;
    if (n <= e && e <= 13) {
        out = put_zeros(put(out, d.digits.data(), d.count), e - n);
        return put(out, ".0", 2);
    }
    if (1 <= e && e <= 13) {
        out = put(out, d.digits.data(), static_cast<std::size_t>(e));
        *out++ = '.';
        return put(out, d.digits.data() + e, d.count - static_cast<std::size_t>(e));
    }
    if (-5 <= e && e <= 0) {
        out = put_zeros(put(out, "0.", 2), -e);
        return put(out, d.digits.data(), d.count);
    }
    return put_exponent_form(out, d);
}

std::string float_text(float value) {
    char buffer[max_float_text];
    return std::string(buffer, write_float_text(buffer, value));
}

}  // namespace velmoraine
