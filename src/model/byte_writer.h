// The payload encoding, writing side: plain concatenation, no tags, no padding.
//
// Integers are variable length, little-endian, always in their shortest form: 0 to 250 is
// one byte, up to 65535 FB and a u16, up to 4294967295 FC and a u32, else FD and a u64. So 3
// is 03, 300 is FB 2C 01 and 70000 is FC 70 11 01 00.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmoraine {

class ByteWriter {
public:
    ByteWriter() = default;
    // Starts with `prefix` already written, so that fault offsets count it.
    explicit ByteWriter(std::span<const std::uint8_t> prefix)
        : bytes_(prefix.begin(), prefix.end()) {}

    void varint(std::uint64_t value);
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void boolean(bool value) { bytes_.push_back(value ? 1 : 0); }
    // The four bytes of the bit pattern, as they are (NaN payloads included).
    void f32(float value);
    // Four little-endian bytes of a raw 32-bit word.
    void word32(std::uint32_t value);
    // Length, then the bytes. Text that is not well-formed UTF-8 is written all the same
    // but recorded as the writer's fault, since no reader would accept it.
    void string(std::string_view text);

    // A list: its count, then write(writer, element) for each element.
    template <class T, class Write>
    void list(std::span<const T> elements, Write&& write) {
        varint(elements.size());
        for (const T& element : elements) {
            write(*this, element);
        }
    }

    // Empty when every string was well-formed, else a description of the first one that
    // was not.
    [[nodiscard]] const std::string& fault() const { return fault_; }
    [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::string fault_;
};

}  // namespace velmoraine
