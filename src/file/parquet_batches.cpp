#include "file/parquet_batches.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "common/quote.h"
#include "file/arrow_status.h"
#include "file/batch_check.h"
#include "file/file_batch.h"
#include "file/parquet_pages.h"

namespace velmoraine {
namespace {

// The buffer of each column's stream: a page of the writers' default size (1 MiB) is read
// into it, not into an allocation of its own (a smaller buffer saves little and churns the
// allocator with a page-sized buffer per page).
constexpr std::int64_t read_buffer_bytes = std::int64_t{1} << 20;

// The Parquet leaf columns that make up `field`, a nested field having several.
void append_leaves(const parquet::arrow::SchemaField& field, std::vector<int>& leaves) {
    if (field.is_leaf()) {
        leaves.push_back(field.column_index);
    }
    for (const parquet::arrow::SchemaField& child : field.children) {
        append_leaves(child, leaves);
    }
}

// The Parquet leaf columns of the top-level fields at `fields`, in the file's order.
std::vector<int> field_leaves(const parquet::arrow::FileReader& file,
                              std::vector<std::size_t> fields) {
    std::ranges::sort(fields);
    const auto [first, last] = std::ranges::unique(fields);
    fields.erase(first, last);
    const std::vector<parquet::arrow::SchemaField>& schema = file.manifest().schema_fields;
    std::vector<int> leaves;
    for (const std::size_t field : fields) {
        append_leaves(schema.at(field), leaves);
    }
    return leaves;
}

// Where a column chunk's pages begin: at its dictionary page when it has one, as the reader
// finds them.
std::int64_t chunk_start(const parquet::ColumnChunkMetaData& chunk) {
    const std::int64_t data = chunk.data_page_offset();
    const std::int64_t dictionary = chunk.dictionary_page_offset();
    return chunk.has_dictionary_page() && dictionary > 0 && dictionary < data ? dictionary : data;
}

}  // namespace

ParquetBatches::ParquetBatches(std::unique_ptr<parquet::arrow::FileReader> file,
                               std::shared_ptr<arrow::io::RandomAccessFile> input,
                               std::int64_t input_size, std::vector<int> leaves,
                               std::shared_ptr<arrow::Schema> schema, std::string context)
    : file_(std::move(file)),
      input_(std::move(input)),
      input_size_(input_size),
      leaves_(std::move(leaves)),
      schema_(std::move(schema)),
      total_rows_(file_->parquet_reader()->metadata()->num_rows()),
      context_(std::move(context)) {}

ParquetBatches::ParquetBatches(ParquetBatches&& other) noexcept = default;

ParquetBatches::~ParquetBatches() = default;

Result<ParquetBatches> ParquetBatches::open(std::shared_ptr<arrow::io::RandomAccessFile> file,
                                            std::span<const std::string> names,
                                            std::uint64_t batch_size, std::string context) {
    // Parquet's own layer reports failures by exception; its Arrow layer, used here, turns
    // them into statuses. The catch keeps any that escapes from crossing this library's API.
    try {
        // Memory holds a batch and about a page of each column read, whatever the row
        // groups' size: column chunks are read through a small buffer as their pages are
        // decoded, not whole (the default), and nothing is read ahead (pre-buffering would
        // read every selected chunk of every row group before the first batch).
        parquet::ReaderProperties reading = parquet::default_reader_properties();
        reading.enable_buffered_stream();
        reading.set_buffer_size(read_buffer_bytes);
        const auto size = file->GetSize();
        if (!size.ok()) {
            return arrow_failure(context, size.status());
        }
        parquet::arrow::FileReaderBuilder builder;
        if (const arrow::Status opened = builder.Open(file, reading); !opened.ok()) {
            return arrow_failure(context, opened);
        }
        const std::int64_t total_rows = builder.raw_reader()->metadata()->num_rows();
        parquet::ArrowReaderProperties properties;
        properties.set_pre_buffer(false);
        // Past the file's rows a larger batch reads nothing more.
        const auto most = static_cast<std::uint64_t>(std::max<std::int64_t>(total_rows, 1));
        properties.set_batch_size(static_cast<std::int64_t>(std::min(batch_size, most)));
        auto reader = builder.properties(properties)->Build();
        if (!reader.ok()) {
            return arrow_failure(context, reader.status());
        }
        std::shared_ptr<arrow::Schema> schema;
        if (const arrow::Status read = (*reader)->GetSchema(&schema); !read.ok()) {
            return arrow_failure(context, read);
        }
        VLM_ASSIGN_OR_RETURN(std::vector<std::size_t> fields,
                             input_positions(schema->field_names(), names));
        std::vector<int> leaves = field_leaves(**reader, std::move(fields));
        // The batches' schema: that of a reader of no row group.
        auto none = (*reader)->GetRecordBatchReader(std::vector<int>{}, leaves);
        if (!none.ok()) {
            return arrow_failure(context, none.status());
        }
        return ParquetBatches(std::move(*reader), std::move(file), *size, std::move(leaves),
                              (*none)->schema(), std::move(context));
    } catch (const std::exception& error) {
        return fail(context + ": " + complaint_text(error.what()));
    }
}

Status ParquetBatches::next_row_group() {
    const int group = next_group_++;
    const auto metadata = file_->parquet_reader()->metadata()->RowGroup(group);
    for (const int leaf : leaves_) {
        const auto chunk = metadata->ColumnChunk(leaf);
        if (Status pages = check_chunk_pages(*input_, chunk_start(*chunk),
                                             chunk->total_compressed_size(), input_size_);
            !pages) {
            return in_context("column " + quoted_name(chunk->path_in_schema()->ToDotString()) +
                                  " of row group " + std::to_string(group),
                              std::move(pages).error());
        }
    }
    auto reader = file_->GetRecordBatchReader(std::vector<int>{group}, leaves_);
    if (!reader.ok()) {
        return arrow_failure("row group " + std::to_string(group), reader.status());
    }
    reader_ = std::move(*reader);
    return {};
}

Result<std::shared_ptr<arrow::RecordBatch>> ParquetBatches::next() {
    const std::string context = context_ + ": " + batch_at(static_cast<std::uint64_t>(after_));
    std::shared_ptr<arrow::RecordBatch> batch;
    try {
        while (batch == nullptr) {
            if (reader_ == nullptr) {
                if (next_group_ == file_->num_row_groups()) {
                    return nullptr;
                }
                if (Status opened = next_row_group(); !opened) {
                    return in_context(context_, std::move(opened).error());
                }
            }
            if (const arrow::Status read = reader_->ReadNext(&batch); !read.ok()) {
                return arrow_failure(context, read);
            }
            if (batch == nullptr) {
                reader_.reset();
            }
        }
    } catch (const std::exception& error) {
        return fail(context + ": " + complaint_text(error.what()));
    }
    if (Status checked = check_batch(*batch, static_cast<std::uint64_t>(after_)); !checked) {
        return in_context(context_, std::move(checked).error());
    }
    before_ = after_;
    after_ += batch->num_rows();
    return batch;
}

double ParquetBatches::fraction(std::uint64_t done, std::uint64_t rows) const {
    if (total_rows_ <= 0) {
        return 1.0;
    }
    const double part = rows == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(rows);
    const double at = static_cast<double>(before_) + static_cast<double>(after_ - before_) * part;
    return std::min(1.0, at / static_cast<double>(total_rows_));
}

}  // namespace velmoraine
