#include "file/parquet_pages.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velmoraine {
namespace {

// Thrift compact protocol types.
constexpr int bool_true = 1;
constexpr int bool_false = 2;
constexpr int byte_type = 3;
constexpr int i16_type = 4;
constexpr int i32_type = 5;
constexpr int i64_type = 6;
constexpr int double_type = 7;
constexpr int binary_type = 8;
constexpr int list_type = 9;
constexpr int set_type = 10;
constexpr int map_type = 11;
constexpr int struct_type = 12;

// Deeper than Thrift's own limit (64), so that every header the reader parses is parsed
// here too: a header refused only here would go unchecked.
constexpr int max_depth = 128;

enum class Parse { done, more, bad };

struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    Parse byte(std::uint8_t& out) {
        if (at == bytes.size()) {
            return Parse::more;
        }
        out = bytes[at++];
        return Parse::done;
    }

    Parse varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (const Parse got = byte(b); got != Parse::done) {
                return got;
            }
            out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return Parse::done;
            }
        }
        return Parse::bad;
    }

    // A length or a count as Thrift reads it: an i32 varint (not zigzagged), never negative.
    Parse size(std::uint64_t& out) {
        if (const Parse got = varint(out); got != Parse::done) {
            return got;
        }
        const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(out));
        out = static_cast<std::uint64_t>(value);
        return value < 0 ? Parse::bad : Parse::done;
    }

    Parse skip(std::uint64_t count) {
        if (bytes.size() - at < count) {
            at = bytes.size();
            return Parse::more;
        }
        at += count;
        return Parse::done;
    }
};

// An i32 as Thrift reads it: the varint cut to its low 32 bits, then unzigzagged.
std::int32_t unzigzag32(std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(low >> 1) ^ -static_cast<std::int32_t>(low & 1);
}

Parse skip_struct(Cursor& cursor, int depth);

// Skips one value of `type`; a Boolean field holds its value in its type, a Boolean element
// of a list takes a byte.
Parse skip_value(Cursor& cursor, int type, int depth, bool element) {
    if (depth > max_depth) {
        return Parse::bad;
    }
    std::uint64_t ignored = 0;
    switch (type) {
        case bool_true:
        case bool_false:
            return element ? cursor.skip(1) : Parse::done;
        case byte_type:
            return cursor.skip(1);
        case i16_type:
        case i32_type:
        case i64_type:
            return cursor.varint(ignored);
        case double_type:
            return cursor.skip(8);
        case binary_type: {
            std::uint64_t length = 0;
            if (const Parse got = cursor.size(length); got != Parse::done) {
                return got;
            }
            return cursor.skip(length);
        }
        case list_type:
        case set_type: {
            std::uint8_t head = 0;
            if (const Parse got = cursor.byte(head); got != Parse::done) {
                return got;
            }
            std::uint64_t count = head >> 4;
            if (count == 15) {
                if (const Parse got = cursor.size(count); got != Parse::done) {
                    return got;
                }
            }
            // Every element takes a byte at least: the count is bounded by the bytes.
            for (std::uint64_t i = 0; i < count; ++i) {
                if (const Parse got = skip_value(cursor, head & 0x0F, depth + 1, true);
                    got != Parse::done) {
                    return got;
                }
            }
            return Parse::done;
        }
        case map_type: {
            std::uint64_t count = 0;
            if (const Parse got = cursor.size(count); got != Parse::done) {
                return got;
            }
            std::uint8_t types = 0;
            if (count > 0) {
                if (const Parse got = cursor.byte(types); got != Parse::done) {
                    return got;
                }
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                for (const int part : {types >> 4, types & 0x0F}) {
                    if (const Parse got = skip_value(cursor, part, depth + 1, true);
                        got != Parse::done) {
                        return got;
                    }
                }
            }
            return Parse::done;
        }
        case struct_type:
            return skip_struct(cursor, depth + 1);
        default:
            return Parse::bad;
    }
}

// Reads the fields of a struct up to its end, calling field(id, type) for each; field
// returns false when it did not read the value itself.
template <class Field>
Parse read_struct(Cursor& cursor, int depth, Field&& field) {
    if (depth > max_depth) {
        return Parse::bad;
    }
    std::int16_t id = 0;  // as Thrift keeps it
    for (;;) {
        std::uint8_t head = 0;
        if (const Parse got = cursor.byte(head); got != Parse::done) {
            return got;
        }
        const int type = head & 0x0F;
        if (type == 0) {
            return Parse::done;  // a stop, whatever the upper half says, as Thrift reads it
        }
        if ((head >> 4) != 0) {
            id = static_cast<std::int16_t>(id + (head >> 4));
        } else {
            std::uint64_t zigzag = 0;
            if (const Parse got = cursor.varint(zigzag); got != Parse::done) {
                return got;
            }
            id = static_cast<std::int16_t>(unzigzag32(zigzag));
        }
        Parse got = Parse::done;
        if (!field(id, type, got)) {
            got = skip_value(cursor, type, depth, false);
        }
        if (got != Parse::done) {
            return got;
        }
    }
}

Parse skip_struct(Cursor& cursor, int depth) {
    return read_struct(cursor, depth, [](std::int16_t, int, Parse&) { return false; });
}

}  // namespace

Result<std::optional<PageHeaderSizes>> page_header_sizes(std::span<const std::uint8_t> bytes) {
    Cursor cursor{bytes};
    std::optional<std::int64_t> compressed;
    const Parse parsed = read_struct(cursor, 0, [&](std::int16_t id, int type, Parse& got) {
        if (id != 3 || type != i32_type) {
            return false;
        }
        std::uint64_t zigzag = 0;
        got = cursor.varint(zigzag);
        compressed = unzigzag32(zigzag);
        return true;
    });
    if (parsed == Parse::more) {
        return std::nullopt;
    }
    if (parsed == Parse::bad || !compressed) {
        return fail("not a page header");
    }
    return PageHeaderSizes{cursor.at, *compressed};
}

Status check_chunk_pages(arrow::io::RandomAccessFile& file, std::int64_t offset, std::int64_t size,
                         std::int64_t file_size) {
    // The reader gives up on a header larger than this.
    constexpr std::int64_t max_header_bytes = std::int64_t{16} << 20;
    constexpr std::int64_t first_read = 256;
    const std::int64_t end = std::min(file_size, offset + std::max<std::int64_t>(size, 0));
    std::vector<std::uint8_t> bytes;
    std::int64_t at = std::max<std::int64_t>(offset, 0);
    while (at < end) {
        std::optional<PageHeaderSizes> header;
        for (std::int64_t want = first_read;; want *= 4) {
            const std::int64_t length = std::min({want, file_size - at, max_header_bytes});
            bytes.resize(static_cast<std::size_t>(length));
            const auto read = file.ReadAt(at, length, bytes.data());
            if (!read.ok() || *read != length) {
                return {};
            }
            Result<std::optional<PageHeaderSizes>> parsed = page_header_sizes(bytes);
            if (!parsed) {
                return {};
            }
            header = *parsed;
            if (header || length < want) {
                break;  // read, or cut short by the file's end or the largest header
            }
        }
        if (!header || header->compressed < 0) {
            return {};
        }
        const std::int64_t data = at + static_cast<std::int64_t>(header->header_bytes);
        if (header->compressed > file_size - data) {
            return fail("a page of " + std::to_string(header->compressed) + " bytes at byte " +
                        std::to_string(at) + " runs past the end of the file (of " +
                        std::to_string(file_size) + " bytes)");
        }
        at = data + header->compressed;
    }
    return {};
}

}  // namespace velmoraine
