#include "model/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmoraine {
namespace {

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at text[i], or 0. The second byte's range
// depends on the lead byte (Unicode table 3-7): that excludes overlong forms, surrogates and
// code points above U+10FFFF. `cut_off` is set when the bytes up to the end of `text` begin
// a well-formed sequence that the end cuts short.
std::size_t sequence_length(std::string_view text, std::size_t i, bool& cut_off) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    const std::size_t available = std::min(length, text.size() - i);
    if (available > 1) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) {
            return 0;
        }
    }
    for (std::size_t k = 2; k < available; ++k) {
        if (!continuation(static_cast<unsigned char>(text[i + k]))) {
            return 0;
        }
    }
    if (available < length) {
        cut_off = true;
        return 0;
    }
    return length;
}

// True when the eight bytes at `p` are all ASCII.
bool ascii8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t well_formed_prefix(std::string_view text, bool& cut_off) {
    cut_off = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8 && ascii8(text.data() + i)) {
            i += 8;
            continue;
        }
        const std::size_t length = sequence_length(text, i, cut_off);
        if (length == 0) {
            return i;
        }
        i += length;
    }
    return i;
}

bool is_valid_utf8(std::string_view text) {
    bool cut_off = false;
    return well_formed_prefix(text, cut_off) == text.size();
}

}  // namespace velmoraine
