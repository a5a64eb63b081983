// The payload encoding, reading side. Reading is strict: the input must hold every value it
// declares, integers must start with 0 to 253 and fit their field, bools and optional tags
// are 0 or 1, strings are well-formed UTF-8. The first fault is kept and described with its
// byte offset in the file; every read after a fault returns a zero value and reads nothing,
// so a decoder checks ok() where a fault would otherwise keep it looping.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmoraine {

class ByteReader {
public:
    // `bytes` start at file offset `offset`, used only in fault descriptions.
    ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset)
        : bytes_(bytes), offset_(offset) {}

    [[nodiscard]] bool ok() const { return fault_.empty(); }
    [[nodiscard]] const std::string& fault() const { return fault_; }
    [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

    [[nodiscard]] std::uint64_t u64();
    // A variable-length integer in a 32-bit field: the FD form is a fault.
    [[nodiscard]] std::uint32_t u32();
    [[nodiscard]] std::uint8_t u8();
    [[nodiscard]] bool boolean();
    [[nodiscard]] float f32();
    // Four little-endian bytes of a raw 32-bit word.
    [[nodiscard]] std::uint32_t word32();
    [[nodiscard]] std::string string();
    // The tag of an optional value: true when the value follows.
    [[nodiscard]] bool present();
    // A choice's variant index, below `variants`; `choice` names the choice in a fault.
    [[nodiscard]] std::size_t variant(std::size_t variants, std::string_view choice);
    // A list's element count, each element taking at least `min_size` bytes; a count the
    // remaining input cannot hold is a fault, found before anything is reserved for it.
    [[nodiscard]] std::size_t count(std::size_t min_size);

    // Keeps `description` (at the current offset) unless a fault is already kept.
    void fail(const std::string& description);

    // The unread bytes, for decoders with a fast path of their own (empty after a fault);
    // skip(n) consumes n <= unread().size() of them.
    [[nodiscard]] std::span<const std::uint8_t> unread() const {
        return ok() ? bytes_.subspan(position_) : std::span<const std::uint8_t>();
    }
    void skip(std::size_t n) { position_ += n; }

private:
    [[nodiscard]] bool need(std::size_t n);
    [[nodiscard]] std::uint64_t little_endian(std::size_t n);
    [[nodiscard]] std::uint64_t varint(bool wide_allowed);
    [[nodiscard]] std::size_t offset() const { return offset_ + position_; }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    std::size_t position_ = 0;
    std::string fault_;
};

// The most a list reserves before its elements decode: 1 MiB of elements.
inline constexpr std::size_t max_list_reservation = std::size_t{1} << 20;

// Reads a list of elements taking at least `min_size` bytes each, with read(reader) giving
// one element; stops at the first fault.
template <class T, class Read>
[[nodiscard]] std::vector<T> read_list(ByteReader& reader, std::size_t min_size, Read&& read) {
    const std::size_t n = reader.count(min_size);
    std::vector<T> elements;
    elements.reserve(std::min(n, max_list_reservation / sizeof(T)));
    for (std::size_t i = 0; i < n && reader.ok(); ++i) {
        elements.push_back(read(reader));
    }
    return elements;
}

}  // namespace velmoraine
