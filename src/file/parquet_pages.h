// The page headers of a Parquet column chunk, checked before Arrow's reader reads the chunk.
// The reader reserves the size a page's header gives before it reads the page, and when fewer
// bytes follow it zeroes the rest of what it reserved: a damaged header in a file of a few
// hundred bytes can claim 2 GB, and get them. A page that would run past the end of the file
// is refused here instead; anything else wrong with a header is left for the reader to tell.
//
// A header is a Thrift struct in the compact protocol, of which only its length and field 3,
// compressed_page_size (an i32, zigzag varint), matter here:
//
//   15 00        field 1 (type), i32 0: a data page
//   15 8c 05     field 2 (uncompressed_page_size), i32 326
//   15 8c 05     field 3 (compressed_page_size), i32 326
//   2c ... 00    field 5 (data_page_header), a struct: skipped
//   00           the end of the header: 3 + 3 + 3 + ... bytes, then the page
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include "common/error.h"

namespace velmoraine {

struct PageHeaderSizes {
    std::size_t header_bytes = 0;
    std::int64_t compressed = 0;  // the page's bytes after its header
};

// The sizes of the page header that `bytes` begins with; nothing when `bytes` ends before the
// header does. Fails when the bytes are no page header (or one without a compressed size).
[[nodiscard]] Result<std::optional<PageHeaderSizes>> page_header_sizes(
    std::span<const std::uint8_t> bytes);

// Checks the pages of the column chunk of `size` bytes at `offset` of `file`, which holds
// `file_size` bytes: each page must end within the file. Fails with "a page of N bytes at
// byte M runs past the end of the file (of S bytes)"; a header that cannot be read ends the
// check without failing, as does a read that fails (the reader reports both).
[[nodiscard]] Status check_chunk_pages(arrow::io::RandomAccessFile& file, std::int64_t offset,
                                       std::int64_t size, std::int64_t file_size);

}  // namespace velmoraine
