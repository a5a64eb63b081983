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

#include "file/arrow_status.h"
#include "file/batch_check.h"
#include "file/file_batch.h"

namespace velmoraine {
namespace {

// The read size of each column's buffered stream: pages larger than it are read whole.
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

// The reader of the top-level fields at `fields` of every row group.
Result<std::unique_ptr<arrow::RecordBatchReader>> field_reader(parquet::arrow::FileReader& file,
                                                               std::vector<std::size_t> fields,
                                                               std::string_view context) {
    std::ranges::sort(fields);
    const auto [first, last] = std::ranges::unique(fields);
    fields.erase(first, last);
    const std::vector<parquet::arrow::SchemaField>& schema = file.manifest().schema_fields;
    std::vector<int> leaves;
    for (const std::size_t field : fields) {
        append_leaves(schema.at(field), leaves);
    }
    std::vector<int> row_groups(static_cast<std::size_t>(file.num_row_groups()));
    for (std::size_t i = 0; i < row_groups.size(); ++i) {
        row_groups[i] = static_cast<int>(i);
    }
    auto reader = file.GetRecordBatchReader(row_groups, leaves);
    if (!reader.ok()) {
        return arrow_failure(context, reader.status());
    }
    return std::move(*reader);
}

}  // namespace

ParquetBatches::ParquetBatches(std::unique_ptr<parquet::arrow::FileReader> file,
                               std::unique_ptr<arrow::RecordBatchReader> reader,
                               std::int64_t total_rows, std::string context)
    : file_(std::move(file)),
      reader_(std::move(reader)),
      schema_(reader_->schema()),
      total_rows_(total_rows),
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
        parquet::arrow::FileReaderBuilder builder;
        if (const arrow::Status opened = builder.Open(std::move(file), reading); !opened.ok()) {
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
        VLM_ASSIGN_OR_RETURN(std::unique_ptr<arrow::RecordBatchReader> batches,
                             field_reader(**reader, std::move(fields), context));
        return ParquetBatches(std::move(*reader), std::move(batches), total_rows,
                              std::move(context));
    } catch (const std::exception& error) {
        return fail(context + ": " + complaint_text(error.what()));
    }
}

Result<std::shared_ptr<arrow::RecordBatch>> ParquetBatches::next() {
    const std::string context = context_ + ": " + batch_at(static_cast<std::uint64_t>(after_));
    std::shared_ptr<arrow::RecordBatch> batch;
    try {
        if (const arrow::Status read = reader_->ReadNext(&batch); !read.ok()) {
            return arrow_failure(context, read);
        }
    } catch (const std::exception& error) {
        return fail(context + ": " + complaint_text(error.what()));
    }
    if (batch == nullptr) {
        return nullptr;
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
