#include "file/parquet_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "common/quote.h"
#include "file/predict_file.h"
#include "file_fixture.h"
#include "test_tools.h"

namespace velmoraine {
namespace {

using testing::TempDir;

using Bytes = std::vector<std::uint8_t>;

TEST(ParquetPages, HeaderSizesAsThriftReadsThem) {
    // Fields 1 to 3 (type, uncompressed and compressed size, zigzag i32), then a data page
    // header struct holding an i32, a binary, a list of two i32 and a Boolean.
    const Bytes plain = {0x15, 0x00, 0x15, 0x8c, 0x05, 0x15, 0x8c, 0x05, 0x00};
    const Bytes nested = {0x15, 0x00, 0x15, 0x02, 0x15, 0x04, 0x2c, 0x15, 0x06, 0x18,
                          0x02, 'a',  'b',  0x19, 0x25, 0x02, 0x04, 0x11, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<PageHeaderSizes> sizes;  // nothing: the header goes on
    };
    const Case cases[] = {
        {"plain", plain, PageHeaderSizes{9, 326}},
        {"cut short", Bytes(plain.begin(), plain.begin() + 7), std::nullopt},
        {"nested fields skipped", nested, PageHeaderSizes{20, 2}},
        {"field 3 by its long form", {0x05, 0x06, 0x0a, 0x00}, PageHeaderSizes{4, 5}},
        // A varint past 32 bits is cut to them, as Thrift reads an i32.
        {"i32 of six bytes",
         {0x35, 0x8c, 0xf6, 0xd3, 0xea, 0xaf, 0x15, 0x00},
         PageHeaderSizes{8, 2125102470}},
        {"negative size", {0x35, 0x01, 0x00}, PageHeaderSizes{3, -1}},
        // Any byte of type 0 ends a struct, as Thrift reads it.
        {"a stop with a field delta", {0x35, 0x02, 0x80, 0x15}, PageHeaderSizes{3, 1}},
    };
    for (const Case& c : cases) {
        const auto sizes = page_header_sizes(c.bytes);
        ASSERT_TRUE(sizes) << c.name << ": " << sizes.error().message;
        ASSERT_EQ(sizes->has_value(), c.sizes.has_value()) << c.name;
        if (c.sizes) {
            EXPECT_EQ((*sizes)->header_bytes, c.sizes->header_bytes) << c.name;
            EXPECT_EQ((*sizes)->compressed, c.sizes->compressed) << c.name;
        }
    }
    Bytes deep(200, 0x1c);  // structs in structs, deeper than Thrift reads
    const std::pair<const char*, Bytes> refused[] = {
        {"no compressed size", {0x15, 0x00, 0x00}},
        {"an unknown type", {0x1d, 0x00}},
        {"a binary of negative length", {0x18, 0xff, 0xff, 0xff, 0xff, 0x0f}},
        {"structs too deep", deep},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(page_header_sizes(bytes)) << name;
    }
}

// The pages of the chunks pyarrow's writer makes are walked to their ends: a chunk of one
// page is its header and the page's size.
TEST(ParquetPages, TheChunksOfAWrittenFileCheckOut) {
    TempDir dir;
    testing::write_parquet_file(dir.file("in.parquet"), testing::file_rows(3000, 5).batch(), 1000);
    auto file = arrow::io::ReadableFile::Open(dir.file("in.parquet")).ValueOrDie();
    const std::int64_t size = file->GetSize().ValueOrDie();
    const auto metadata = parquet::ParquetFileReader::Open(file)->metadata();
    for (int g = 0; g < metadata->num_row_groups(); ++g) {
        for (int c = 0; c < 2; ++c) {
            const auto chunk = metadata->RowGroup(g)->ColumnChunk(c);
            const std::int64_t start = chunk->has_dictionary_page()
                                           ? chunk->dictionary_page_offset()
                                           : chunk->data_page_offset();
            EXPECT_TRUE(check_chunk_pages(*file, start, chunk->total_compressed_size(), size));
        }
    }
    const auto chunk = metadata->RowGroup(0)->ColumnChunk(0);
    Bytes header(256);
    ASSERT_TRUE(file->ReadAt(chunk->data_page_offset(), 256, header.data()).ok());
    const auto sizes = page_header_sizes(header);
    ASSERT_TRUE(sizes && *sizes);
    EXPECT_EQ(static_cast<std::int64_t>((*sizes)->header_bytes) + (*sizes)->compressed,
              chunk->total_compressed_size() -
                  (chunk->has_dictionary_page()
                       ? chunk->data_page_offset() - chunk->dictionary_page_offset()
                       : 0));
}

// Found by the Parquet input's fuzz target: a page header of a file of under 1 kB claims 2 GB,
// which the reader reserved and zeroed before finding the file too short (in the second, the
// header ends at a stop byte whose upper half is not 0). The page is refused before it is read.
TEST(ParquetPages, APageThatRunsPastTheFileIsRefusedBeforeItIsRead) {
    TempDir dir;
    const SavedModel model = testing::file_model(true);
    const std::pair<const char*, const char*> inputs[] = {
        {"page-past-the-end.parquet", "847"},
        {"page-past-the-end-after-a-stop.parquet", "938"},
    };
    for (const auto& [name, size] : inputs) {
        const std::string input =
            std::string(testing::source_dir) + "/tests/fuzz/parquet_regressions/" + name;
        const Status status = predict_file(model, input, dir.file("out.arrow"), 3, false);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error().message,
                  "could not read Parquet file " + quoted_name(input) +
                      ": column \"x\" of row group 0: a page of 2125102470 bytes at byte 4 runs "
                      "past the end of the file (of " +
                      size + " bytes)");
        EXPECT_EQ(dir.names(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace velmoraine
