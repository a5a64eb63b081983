#include "file/prediction_output.h"

#include <unistd.h>

#include <utility>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "common/parallel.h"
#include "common/quote.h"
#include "file/arrow_status.h"

namespace velmoraine {
namespace {

// `status` with `context` and ": " before its message.
Status in_context(Status status, std::string_view context) {
    if (!status) {
        return in_context(context, std::move(status).error());
    }
    return {};
}

std::string_view format_name(FileFormat format) {
    switch (format) {
        case FileFormat::csv:
            return "CSV";
        case FileFormat::arrow:
            return "Arrow";
        case FileFormat::parquet:
            return "Parquet";
    }
    return "";
}

// How each stage's failure begins, by format, naming the output (`where`, quoted): "could
// not create output CSV "out.csv"", "could not write Arrow output "out.arrow"".
std::string stage_context(std::string_view stage, FileFormat format, std::string_view where) {
    const std::string what = format == FileFormat::csv
                                 ? std::string(stage == "write" ? "CSV " : "output CSV ")
                                 : std::string(format_name(format)) + " output ";
    return "could not " + std::string(stage) + " " + what + std::string(where);
}

std::shared_ptr<arrow::Array> float_array(std::vector<float> values) {
    const auto length = static_cast<std::int64_t>(values.size());
    return std::make_shared<arrow::FloatArray>(length,
                                               arrow::Buffer::FromVector(std::move(values)));
}

// Each class label's CSV record, quoted as it must be, with its line feed.
std::vector<std::string> label_records(std::span<const std::string> labels) {
    std::vector<std::string> records;
    for (const std::string& text : labels) {
        records.push_back((text.empty() ? "\"\"" : csv_field(text)) + "\n");
    }
    return records;
}

// A stream over a new descriptor of the staged file, which the stream closes.
Result<std::shared_ptr<arrow::io::OutputStream>> staged_stream(const StagedOutput& staged,
                                                               std::string_view context) {
    Result<int> fd = staged.duplicate();
    if (!fd) {
        return in_context(context, std::move(fd).error());
    }
    auto stream = arrow::io::FileOutputStream::Open(*fd);
    if (!stream.ok()) {
        ::close(*fd);
        return arrow_failure(context, stream.status());
    }
    return std::shared_ptr<arrow::io::OutputStream>(std::move(*stream));
}

Result<std::unique_ptr<parquet::arrow::FileWriter>> parquet_writer(
    const arrow::Schema& schema, std::shared_ptr<arrow::io::OutputStream> file,
    std::string_view context) {
    // The Arrow schema is stored, as pyarrow's writer stores it, so that a reader gets the
    // output's types back exactly.
    auto arrow_properties = parquet::ArrowWriterProperties::Builder().store_schema()->build();
    auto writer = parquet::arrow::FileWriter::Open(
        schema, arrow::default_memory_pool(), std::move(file), parquet::default_writer_properties(),
        std::move(arrow_properties));
    if (!writer.ok()) {
        return arrow_failure(context, writer.status());
    }
    return std::move(*writer);
}

}  // namespace

std::shared_ptr<arrow::Schema> output_schema(const ModelView& model, bool proba) {
    const OutputKind kind = output_kind(model, proba);
    const auto type = kind == OutputKind::label ? arrow::utf8() : arrow::float32();
    arrow::FieldVector fields;
    for (const std::string& name : output_names(model, proba)) {
        fields.push_back(arrow::field(name, type, false));
    }
    return arrow::schema(std::move(fields));
}

PredictionOutput::PredictionOutput(StagedOutput staged, Sink sink, OutputKind kind,
                                   std::shared_ptr<arrow::Schema> schema,
                                   std::vector<std::string> labels, std::string where)
    : staged_(std::move(staged)),
      sink_(std::move(sink)),
      kind_(kind),
      schema_(std::move(schema)),
      labels_(std::move(labels)),
      where_(std::move(where)) {}

PredictionOutput::PredictionOutput(PredictionOutput&& other) noexcept = default;

PredictionOutput::~PredictionOutput() = default;

Result<PredictionOutput> PredictionOutput::create(const ModelView& model, bool proba,
                                                  FileFormat format, std::string_view path) {
    std::string where = quoted_name(path);
    const std::string context = stage_context("create", format, where);
    Result<StagedOutput> staged = StagedOutput::create(path);
    if (!staged) {
        return in_context(context, std::move(staged).error());
    }
    std::vector<std::string> labels;
    for (const SavedValue& label : model_classes(model)) {
        labels.push_back(class_text(label));
    }
    std::shared_ptr<arrow::Schema> schema = output_schema(model, proba);
    const OutputKind kind = output_kind(model, proba);
    if (format == FileFormat::csv) {
        Result<int> fd = staged->duplicate();
        if (!fd) {
            return in_context(context, std::move(fd).error());
        }
        CsvSink sink{CsvWriter::adopt(*fd), label_records(labels)};
        VLM_TRY(in_context(sink.writer.write_record(output_names(model, proba)),
                           stage_context("write", format, where)));
        return PredictionOutput(std::move(*staged), std::move(sink), kind, std::move(schema),
                                std::move(labels), std::move(where));
    }
    VLM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::io::OutputStream> file,
                         staged_stream(*staged, context));
    if (format == FileFormat::parquet) {
        VLM_ASSIGN_OR_RETURN(std::unique_ptr<parquet::arrow::FileWriter> writer,
                             parquet_writer(*schema, file, context));
        return PredictionOutput(std::move(*staged), ParquetSink{file, std::move(writer)}, kind,
                                std::move(schema), std::move(labels), std::move(where));
    }
    auto options = arrow::ipc::IpcWriteOptions::Defaults();
    options.metadata_version = arrow::ipc::MetadataVersion::V5;
    options.alignment = 64;
    options.codec = nullptr;
    auto writer = arrow::ipc::MakeFileWriter(file, schema, options);
    if (!writer.ok()) {
        return arrow_failure(context, writer.status());
    }
    return PredictionOutput(std::move(*staged), ArrowSink{file, std::move(*writer)}, kind,
                            std::move(schema), std::move(labels), std::move(where));
}

Status PredictionOutput::write_csv(CsvSink& sink, const BatchResult& result) const {
    if (kind_ == OutputKind::label) {
        for (const std::uint32_t index : result.classes) {
            if (index >= sink.label_records.size()) {
                return fail("class " + std::to_string(index) + " has no label");
            }
            VLM_TRY(sink.writer.write_raw(sink.label_records[index]));
        }
        return {};
    }
    // The records are laid out in parallel, a chunk of rows per task, and written in order.
    constexpr std::size_t chunk_rows = 4096;
    const std::size_t per_row = kind_ == OutputKind::proba ? labels_.size() : 1;
    const std::span<const float> values(result.values);
    const std::size_t rows = per_row == 0 ? 0 : values.size() / per_row;
    std::vector<std::string> chunks((rows + chunk_rows - 1) / chunk_rows);
    parallel_chunks(rows, chunk_rows, [&](std::size_t k, std::size_t first, std::size_t last) {
        append_float_records(chunks[k], values.subspan(first * per_row, (last - first) * per_row),
                             per_row);
    });
    for (const std::string& text : chunks) {
        VLM_TRY(sink.writer.write_raw(text));
    }
    return {};
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> PredictionOutput::record_batch(
    BatchResult result, std::size_t rows) const {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    switch (kind_) {
        case OutputKind::value:
            columns.push_back(float_array(std::move(result.values)));
            break;
        case OutputKind::label: {
            arrow::StringBuilder builder;
            ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<std::int64_t>(rows)));
            for (const std::uint32_t index : result.classes) {
                if (index >= labels_.size()) {
                    return arrow::Status::Invalid("class ", index, " has no label");
                }
                ARROW_RETURN_NOT_OK(builder.Append(labels_[index]));
            }
            ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
            columns.push_back(std::move(array));
            break;
        }
        case OutputKind::proba: {
            const std::size_t n = labels_.size();
            for (std::size_t c = 0; c < n; ++c) {
                std::vector<float> column(rows);
                for (std::size_t r = 0; r < rows; ++r) {
                    column[r] = result.values[r * n + c];
                }
                columns.push_back(float_array(std::move(column)));
            }
            break;
        }
    }
    return arrow::RecordBatch::Make(schema_, static_cast<std::int64_t>(rows), std::move(columns));
}

Status PredictionOutput::write(BatchResult result, std::size_t rows) {
    if (auto* csv = std::get_if<CsvSink>(&sink_)) {
        return in_context(write_csv(*csv, result), stage_context("write", FileFormat::csv, where_));
    }
    const FileFormat format =
        std::holds_alternative<ArrowSink>(sink_) ? FileFormat::arrow : FileFormat::parquet;
    auto made = record_batch(std::move(result), rows);
    if (!made.ok()) {
        return arrow_failure("could not construct " + std::string(format_name(format)) + " output",
                             made.status());
    }
    const std::shared_ptr<arrow::RecordBatch>& batch = *made;
    if (auto* ipc = std::get_if<ArrowSink>(&sink_)) {
        if (const arrow::Status written = ipc->writer->WriteRecordBatch(*batch); !written.ok()) {
            return arrow_failure(stage_context("write", FileFormat::arrow, where_), written);
        }
        return {};
    }
    // A row group per batch, as pyarrow's writer makes them: memory stays bounded by the batch.
    auto& parquet = std::get<ParquetSink>(sink_);
    auto table = arrow::Table::FromRecordBatches(schema_, {batch});
    arrow::Status written = table.status();
    if (written.ok()) {
        written = parquet.writer->WriteTable(**table, std::max<std::int64_t>(1, batch->num_rows()));
    }
    if (!written.ok()) {
        return arrow_failure(stage_context("write", format, where_), written);
    }
    return {};
}

Status PredictionOutput::finish() {
    if (auto* csv = std::get_if<CsvSink>(&sink_)) {
        VLM_TRY(in_context(csv->writer.finish(), stage_context("finish", FileFormat::csv, where_)));
        return in_context(staged_.commit(), stage_context("finish", FileFormat::csv, where_));
    }
    const bool ipc = std::holds_alternative<ArrowSink>(sink_);
    const FileFormat format = ipc ? FileFormat::arrow : FileFormat::parquet;
    const arrow::Status closed = ipc ? std::get<ArrowSink>(sink_).writer->Close()
                                     : std::get<ParquetSink>(sink_).writer->Close();
    if (!closed.ok()) {
        return arrow_failure(stage_context("finish", format, where_), closed);
    }
    const auto& file = ipc ? std::get<ArrowSink>(sink_).file : std::get<ParquetSink>(sink_).file;
    if (const arrow::Status done = file->Close(); !done.ok()) {
        return arrow_failure(stage_context("finish", format, where_), done);
    }
    return in_context(staged_.commit(), stage_context("finish", format, where_));
}

}  // namespace velmoraine
