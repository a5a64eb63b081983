#include "model/byte_writer.h"

#include <bit>
#include <utility>

#include "model/utf8.h"

namespace velmoraine {
namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

ByteWriter::ByteWriter(std::span<const std::uint8_t> prefix, Sink sink, std::size_t buffer_size)
    : bytes_(prefix.begin(), prefix.end()), sink_(std::move(sink)), buffer_size_(buffer_size) {
    bytes_.reserve(buffer_size);
}

int ByteWriter::finish() {
    if (!sink_) {
        return 0;
    }
    if (sink_error_ == 0 && !bytes_.empty()) {
        sink_error_ = sink_(bytes_);
    }
    handed_over_ += bytes_.size();
    bytes_.clear();
    return sink_error_;
}

void ByteWriter::varint(std::uint64_t value) {
    if (value <= 250) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        bytes_.push_back(0xFB);
        put_le(bytes_, value, 2);
    } else if (value <= 0xFFFFFFFF) {
        bytes_.push_back(0xFC);
        put_le(bytes_, value, 4);
    } else {
        bytes_.push_back(0xFD);
        put_le(bytes_, value, 8);
    }
    spill();
}

void ByteWriter::f32(float value) {
    word32(std::bit_cast<std::uint32_t>(value));
}

void ByteWriter::word32(std::uint32_t value) {
    put_le(bytes_, value, 4);
    spill();
}

void ByteWriter::string(std::string_view text) {
    if (fault_.empty() && !is_valid_utf8(text)) {
        fault_ = "the string at byte " + std::to_string(size()) + " is not valid UTF-8";
    }
    varint(text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    spill();
}

}  // namespace velmoraine
