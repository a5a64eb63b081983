#include "model/byte_reader.h"

#include <bit>

#include "model/utf8.h"

namespace velmoraine {

void ByteReader::fail(const std::string& description) {
    if (fault_.empty()) {
        fault_ = description;
    }
}

bool ByteReader::need(std::size_t n) {
    if (!ok()) {
        return false;
    }
    if (remaining() < n) {
        fail("the input ends inside a value at byte " + std::to_string(offset()));
        return false;
    }
    return true;
}

std::uint64_t ByteReader::little_endian(std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= std::uint64_t{bytes_[position_ + i]} << (8 * i);
    }
    position_ += n;
    return value;
}

std::uint64_t ByteReader::varint(bool wide_allowed) {
    const std::size_t start = offset();
    if (!need(1)) {
        return 0;
    }
    const std::uint8_t lead = bytes_[position_];
    if (lead <= 250) {
        ++position_;
        return lead;
    }
    if (lead >= 254) {
        fail("the integer at byte " + std::to_string(start) + " starts with the invalid byte " +
             std::to_string(lead));
        return 0;
    }
    if (lead == 253 && !wide_allowed) {
        fail("the integer at byte " + std::to_string(start) + " does not fit its 32-bit field");
        return 0;
    }
    const std::size_t width = lead == 251 ? 2 : lead == 252 ? 4 : 8;
    if (!need(1 + width)) {
        return 0;
    }
    ++position_;
    return little_endian(width);
}

std::uint64_t ByteReader::u64() {
    return varint(true);
}

std::uint32_t ByteReader::u32() {
    return static_cast<std::uint32_t>(varint(false));
}

std::uint8_t ByteReader::u8() {
    if (!need(1)) {
        return 0;
    }
    return bytes_[position_++];
}

bool ByteReader::boolean() {
    const std::size_t start = offset();
    const std::uint8_t byte = u8();
    if (byte > 1) {
        fail("the bool at byte " + std::to_string(start) + " is " + std::to_string(byte) +
             ", not 0 or 1");
    }
    return byte == 1;
}

bool ByteReader::present() {
    const std::size_t start = offset();
    const std::uint8_t tag = u8();
    if (tag > 1) {
        fail("the optional-value tag at byte " + std::to_string(start) + " is " +
             std::to_string(tag) + ", not 0 or 1");
    }
    return tag == 1;
}

float ByteReader::f32() {
    return std::bit_cast<float>(word32());
}

std::uint32_t ByteReader::word32() {
    if (!need(4)) {
        return 0;
    }
    return static_cast<std::uint32_t>(little_endian(4));
}

std::string ByteReader::string() {
    const std::size_t start = offset();
    const std::uint64_t length = u64();
    if (!ok()) {
        return {};
    }
    if (length > remaining()) {
        fail("the string length " + std::to_string(length) + " at byte " + std::to_string(start) +
             " runs past the end of the input");
        return {};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + position_),
                                static_cast<std::size_t>(length));
    if (!is_valid_utf8(text)) {
        fail("the string at byte " + std::to_string(start) + " is not valid UTF-8");
        return {};
    }
    position_ += text.size();
    return std::string(text);
}

std::size_t ByteReader::variant(std::size_t variants, std::string_view choice) {
    const std::size_t start = offset();
    const std::uint64_t index = u64();
    if (ok() && index >= variants) {
        fail("the variant index " + std::to_string(index) + " at byte " + std::to_string(start) +
             " is out of range for " + std::string(choice));
        return 0;
    }
    return static_cast<std::size_t>(index);
}

std::size_t ByteReader::count(std::size_t min_size) {
    const std::size_t start = offset();
    const std::uint64_t n = u64();
    if (ok() && n > remaining() / std::max<std::size_t>(min_size, 1)) {
        fail("the list count " + std::to_string(n) + " at byte " + std::to_string(start) +
             " runs past the end of the input");
        return 0;
    }
    return ok() ? static_cast<std::size_t>(n) : 0;
}

}  // namespace velmoraine
