// Writes small valid Parquet inputs for the fixed model of the Parquet input fuzz target into
// the directory given as the only argument: one and several row groups, nulls, dictionary
// and plain encodings, each compression the library has, data pages of both versions, other
// column types and orders, an extra column, and a file without rows.
#include <cstdio>
#include <string>
#include <vector>

#include <arrow/io/file.h>
#include <arrow/table.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "../cpp/file/file_fixture.h"

namespace {

namespace vt = velmoraine::testing;

bool write(const std::string& path, const std::shared_ptr<arrow::RecordBatch>& batch,
           std::int64_t group_rows, const std::shared_ptr<parquet::WriterProperties>& properties) {
    auto sink = arrow::io::FileOutputStream::Open(path);
    if (!sink.ok()) {
        return false;
    }
    auto table = arrow::Table::FromRecordBatches({batch});
    return table.ok() &&
           parquet::arrow::WriteTable(**table, arrow::default_memory_pool(), *sink, group_rows,
                                      properties)
               .ok() &&
           (*sink)->Close().ok();
}

std::shared_ptr<parquet::WriterProperties> properties(parquet::Compression::type codec,
                                                      bool dictionary, bool page_v2) {
    parquet::WriterProperties::Builder builder;
    builder.compression(codec);
    if (!dictionary) {
        builder.disable_dictionary();
    }
    if (page_v2) {
        builder.data_page_version(parquet::ParquetDataPageVersion::V2);
    }
    // Small pages, so that a seed has several pages per column chunk.
    builder.data_pagesize(64);
    return builder.build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const auto plain = vt::file_rows(40, 1).batch();
    const auto with_nulls = vt::batch({"x", "s"}, {vt::doubles({1.5, std::nullopt, -2.0, 4.0}),
                                                   vt::strings({"a", "b", std::nullopt, "c"})});
    const auto empty = vt::file_rows(0, 1).batch();
    const auto rows = vt::file_rows(6, 2);
    const std::vector<std::optional<std::int64_t>> whole = {1, -2, 3, std::nullopt, 5, 0};
    const std::vector<std::optional<float>> narrow = {0.5f, 1.0f, std::nullopt, 2.0f, -1.0f, 3.0f};
    const auto reordered =
        vt::batch({"s", "z", "x"}, {vt::strings(rows.s), vt::floats(narrow), vt::int64s(whole)});
    const auto words = vt::strings({"a", "b", "c"});
    const auto dictionary = vt::batch({"x", "s"}, {vt::doubles({0.5, 1.0, 2.0, std::nullopt}),
                                                   vt::dictionary({0, 1, std::nullopt, 2}, words)});
    using Codec = parquet::Compression;
    const struct {
        const char* name;
        std::shared_ptr<arrow::RecordBatch> batch;
        std::int64_t group_rows;
        std::shared_ptr<parquet::WriterProperties> properties;
    } seeds[] = {
        {"plain", plain, 1 << 20, properties(Codec::UNCOMPRESSED, false, false)},
        {"groups", plain, 7, properties(Codec::SNAPPY, true, false)},
        {"nulls", with_nulls, 3, properties(Codec::UNCOMPRESSED, true, true)},
        {"empty", empty, 1 << 20, properties(Codec::UNCOMPRESSED, true, false)},
        {"reordered", reordered, 4, properties(Codec::ZSTD, false, true)},
        {"dictionary", dictionary, 2, properties(Codec::GZIP, true, false)},
        {"lz4", plain, 16, properties(Codec::LZ4, false, false)},
    };
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".parquet";
        if (!write(path, seed.batch, seed.group_rows, seed.properties)) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
