// The record batches of an Arrow IPC input, in the file format (random access through its
// footer) or the stream format (one message after another). The file format is recognised
// by the magic that ends it; without it, an input that begins with a stream message's
// continuation marker is read as a stream. Every batch is validated in full before it is
// handed out (batch_check.h), so that damaged offsets or text never reach the transform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>
#include <arrow/record_batch.h>

#include "common/error.h"

namespace velmoraine {

class ArrowBatches {
public:
    // Reads the input's schema (and, for the file format, its footer and dictionaries).
    // Failures: `context` (which names the file), ": " and the reader's complaint.
    [[nodiscard]] static Result<ArrowBatches> open(
        const std::shared_ptr<arrow::io::RandomAccessFile>& file, std::string context);

    [[nodiscard]] const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }

    // The next record batch, checked in full; null after the last one. Failures: the
    // context, ": ", where the batch lies in the file's rows and the reader's or the check's
    // complaint.
    [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> next();

    // The fraction of the input consumed once `done` of the `rows` rows of the last batch
    // handed out are predicted.
    [[nodiscard]] double fraction(std::uint64_t done, std::uint64_t rows) const;

private:
    struct FileFormat {
        std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader;
        int next = 0;  // the batch that next() reads
    };
    struct StreamFormat {
        std::shared_ptr<arrow::ipc::RecordBatchStreamReader> reader;
        std::shared_ptr<arrow::io::RandomAccessFile> file;
        std::int64_t size = 0;
        std::int64_t before = 0;  // input offsets around the last batch read
        std::int64_t after = 0;
    };

    ArrowBatches(std::variant<FileFormat, StreamFormat> format, std::string context);

    std::variant<FileFormat, StreamFormat> format_;
    std::shared_ptr<arrow::Schema> schema_;
    std::string context_;
    std::uint64_t rows_ = 0;  // in the batches handed out
};

}  // namespace velmoraine
