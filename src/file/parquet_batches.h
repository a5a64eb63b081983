// The record batches of a Parquet input: only the columns a model reads, row group after row
// group, at most a given number of rows at a time (a batch never spans two row groups), each
// column's pages read through a buffer of 1 MiB as they are decoded (never a whole column
// chunk, nor a row group ahead), so that memory stays bounded by the batch size whatever the
// row groups' size. The pages of a row group's chunks are checked before it is read
// (parquet_pages.h), and every batch is validated in full before it is handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>

#include "common/error.h"

namespace parquet::arrow {
class FileReader;
}  // namespace parquet::arrow

namespace velmoraine {

class ParquetBatches {
public:
    // Reads the input's footer and schema, and finds `names` among its columns as
    // input_positions does (a name the file gives twice, then a missing one, fails); batches
    // hold those columns alone, in the file's order, and at most `batch_size` rows. Other
    // failures: `context` (which names the file), ": " and the reader's complaint.
    [[nodiscard]] static Result<ParquetBatches> open(
        std::shared_ptr<arrow::io::RandomAccessFile> file, std::span<const std::string> names,
        std::uint64_t batch_size, std::string context);

    ParquetBatches(ParquetBatches&& other) noexcept;
    ParquetBatches& operator=(ParquetBatches&&) = delete;
    ~ParquetBatches();

    // The schema of the batches next() gives.
    [[nodiscard]] const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }

    // The next record batch, checked in full (batch_check.h); null after the last one.
    // Failures: the context, ": ", where the batch lies in the file's rows and the reader's
    // or the check's complaint.
    [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> next();

    // The fraction of the input's rows done once `done` of the `rows` rows of the last batch
    // handed out are predicted.
    [[nodiscard]] double fraction(std::uint64_t done, std::uint64_t rows) const;

private:
    ParquetBatches(std::unique_ptr<parquet::arrow::FileReader> file,
                   std::shared_ptr<arrow::io::RandomAccessFile> input, std::int64_t input_size,
                   std::vector<int> leaves, std::shared_ptr<arrow::Schema> schema,
                   std::string context);

    // Checks the pages of the next row group's chunks (parquet_pages.h) and starts reading it.
    [[nodiscard]] Status next_row_group();

    std::unique_ptr<parquet::arrow::FileReader> file_;  // outlives the readers it makes
    std::shared_ptr<arrow::io::RandomAccessFile> input_;
    std::int64_t input_size_ = 0;
    std::vector<int> leaves_;  // the Parquet columns read
    int next_group_ = 0;
    std::unique_ptr<arrow::RecordBatchReader> reader_;  // of the row group being read, or null
    std::shared_ptr<arrow::Schema> schema_;
    std::int64_t total_rows_ = 0;
    std::string context_;
    std::int64_t before_ = 0;  // rows handed out before the last batch
    std::int64_t after_ = 0;   // and with it
};

}  // namespace velmoraine
