// The payload encoding, writing side: plain concatenation, no tags, no padding.
//
// Integers are variable length, little-endian, always in their shortest form: 0 to 250 is
// one byte, up to 65535 FB and a u16, up to 4294967295 FC and a u32, else FD and a u64. So 3
// is 03, 300 is FB 2C 01 and 70000 is FC 70 11 01 00.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmoraine {

class ByteWriter {
public:
    // Receives the buffered bytes, in order; gives 0 or the error number of a failed write.
    using Sink = std::function<int(std::span<const std::uint8_t>)>;

    ByteWriter() = default;
    // Starts with `prefix` already written, so that fault offsets count it.
    explicit ByteWriter(std::span<const std::uint8_t> prefix)
        : bytes_(prefix.begin(), prefix.end()) {}
    // The same, handing the bytes to `sink` whenever at least `buffer_size` of them wait, so
    // that a writer of any amount holds little more than one buffer; finish hands over the
    // rest.
    ByteWriter(std::span<const std::uint8_t> prefix, Sink sink, std::size_t buffer_size);

    void varint(std::uint64_t value);
    void u8(std::uint8_t value) {
        bytes_.push_back(value);
        spill();
    }
    void boolean(bool value) { u8(value ? 1 : 0); }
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
    // The count of bytes written so far, handed over or not.
    [[nodiscard]] std::uint64_t size() const { return handed_over_ + bytes_.size(); }
    [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

    // Hands the buffered bytes to the sink, if there is one. Gives 0, or the error number of the
    // first sink call that failed; after a failure the sink is not called again and the bytes are
    // dropped, so that the writing can run to its end and report any fault.
    [[nodiscard]] int finish();

private:
    void spill() {
        if (bytes_.size() >= buffer_size_) [[unlikely]] {
            (void)finish();
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::string fault_;
    Sink sink_;
    std::size_t buffer_size_ = std::numeric_limits<std::size_t>::max();
    std::uint64_t handed_over_ = 0;
    int sink_error_ = 0;
};

}  // namespace velmoraine
