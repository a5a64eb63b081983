// The output file of a file prediction, in any of the output formats. It is created staged
// beside its target (see staged_output.h) with its header or schema, takes each batch's
// results in input order, and replaces the target only when finished: dropped unfinished, it
// leaves the target as it was.
//
//   CSV       a header of the output names, then one record per row
//   Arrow IPC the file format, one record batch per batch written (output_schema)
//   Parquet   the same schema, one row group per batch written (as pyarrow writes them)
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/ipc/type_fwd.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "common/error.h"
#include "file/csv_writer.h"
#include "file/file_batch.h"
#include "file/file_format.h"
#include "file/staged_output.h"
#include "model/saved_model.h"

namespace parquet::arrow {
class FileWriter;
}  // namespace parquet::arrow

namespace velmoraine {

// The schema of an Arrow IPC or Parquet output: "prediction" Float32 or Utf8, or one Float32
// "proba_" field per class; no field is nullable and there is no schema metadata.
[[nodiscard]] std::shared_ptr<arrow::Schema> output_schema(const ModelView& model, bool proba);

class PredictionOutput {
public:
    // Creates the output of `model`'s predictions (with `proba`, class probabilities) at
    // `path` in `format`. Failures: "could not create output CSV ", "could not create Arrow
    // output " or "could not create Parquet output ", the quoted path, ": " and the cause; of
    // write and finish likewise ("could not write CSV ", "could not finish Arrow output "...),
    // a failure of the operating system with its error number.
    [[nodiscard]] static Result<PredictionOutput> create(const ModelView& model, bool proba,
                                                         FileFormat format, std::string_view path);

    PredictionOutput(PredictionOutput&& other) noexcept;
    PredictionOutput& operator=(PredictionOutput&&) = delete;
    ~PredictionOutput();

    // Writes the results of the next `rows` rows.
    [[nodiscard]] Status write(BatchResult result, std::size_t rows);

    // Writes out the rest of the file and renames it onto the target.
    [[nodiscard]] Status finish();

private:
    struct CsvSink {
        CsvWriter writer;
        std::vector<std::string> label_records;  // quoted, each with its line feed
    };
    struct ArrowSink {
        std::shared_ptr<arrow::io::OutputStream> file;
        std::shared_ptr<arrow::ipc::RecordBatchWriter> writer;
    };
    struct ParquetSink {
        std::shared_ptr<arrow::io::OutputStream> file;
        std::unique_ptr<parquet::arrow::FileWriter> writer;
    };
    using Sink = std::variant<CsvSink, ArrowSink, ParquetSink>;

    PredictionOutput(StagedOutput staged, Sink sink, OutputKind kind,
                     std::shared_ptr<arrow::Schema> schema, std::vector<std::string> labels,
                     std::string where);

    [[nodiscard]] Status write_csv(CsvSink& sink, const BatchResult& result) const;
    [[nodiscard]] arrow::Result<std::shared_ptr<arrow::RecordBatch>> record_batch(
        BatchResult result, std::size_t rows) const;

    StagedOutput staged_;
    Sink sink_;  // after staged_: closed before the staged file is dropped
    OutputKind kind_;
    std::shared_ptr<arrow::Schema> schema_;
    std::vector<std::string> labels_;  // each class label's text
    std::string where_;                // the output's path, quoted, for messages
};

}  // namespace velmoraine
