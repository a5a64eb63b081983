#include "file/predict_arrow.h"

#include <unistd.h>

#include <string>
#include <utility>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>

#include "common/quote.h"
#include "file/arrow_batches.h"
#include "file/nan_as_missing.h"
#include "file/staged_output.h"

namespace velmoraine {
namespace {

// The operating system's own text of a failed read or write is in the status's detail.
std::unexpected<ForestError> arrow_failure(std::string_view context, const arrow::Status& status) {
    std::string message = std::string(context) + ": " + status.message();
    if (status.detail() != nullptr) {
        message += " (" + status.detail()->ToString() + ")";
    }
    return fail(std::move(message));
}

std::shared_ptr<arrow::Array> float_array(std::vector<float> values) {
    const auto length = static_cast<std::int64_t>(values.size());
    return std::make_shared<arrow::FloatArray>(length,
                                               arrow::Buffer::FromVector(std::move(values)));
}

// The output record batch of one slice's results.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> output_batch(
    const std::shared_ptr<arrow::Schema>& schema, OutputKind kind, BatchResult result,
    std::span<const std::string> labels, std::int64_t rows) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    switch (kind) {
        case OutputKind::value:
            columns.push_back(float_array(std::move(result.values)));
            break;
        case OutputKind::label: {
            arrow::StringBuilder builder;
            ARROW_RETURN_NOT_OK(builder.Reserve(rows));
            for (const std::uint32_t index : result.classes) {
                if (index >= labels.size()) {
                    return arrow::Status::Invalid("class ", index, " has no label");
                }
                ARROW_RETURN_NOT_OK(builder.Append(labels[index]));
            }
            ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
            columns.push_back(std::move(array));
            break;
        }
        case OutputKind::proba: {
            const std::size_t n = labels.size();
            const auto count = static_cast<std::size_t>(rows);
            for (std::size_t c = 0; c < n; ++c) {
                std::vector<float> column(count);
                for (std::size_t r = 0; r < count; ++r) {
                    column[r] = result.values[r * n + c];
                }
                columns.push_back(float_array(std::move(column)));
            }
            break;
        }
    }
    return arrow::RecordBatch::Make(schema, rows, std::move(columns));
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

Status predict_arrow(const ModelView& model, std::string_view input, std::string_view output,
                     std::uint64_t batch_size, bool proba, FileProgress progress) {
    if (batch_size == 0) {
        return fail("batch_size must be greater than zero");
    }
    auto file = arrow::io::ReadableFile::Open(std::string(input));
    if (!file.ok()) {
        return arrow_failure("could not open Arrow file " + quoted_name(input), file.status());
    }
    VLM_ASSIGN_OR_RETURN(ArrowBatches batches, ArrowBatches::open(*file));
    VLM_ASSIGN_OR_RETURN(
        const std::vector<std::size_t> found,
        input_positions(batches.schema()->field_names(), model_encoder(model).input_names));
    const std::vector<int> positions(found.begin(), found.end());
    const std::shared_ptr<arrow::Schema> schema = output_schema(model, proba);
    const OutputKind kind = output_kind(model, proba);
    std::vector<std::string> labels;
    for (const SavedValue& label : model_classes(model)) {
        labels.push_back(class_text(label));
    }

    // The output is staged: it replaces a file of its name only once whole.
    const std::string create_context = "could not create Arrow output " + quoted_name(output);
    Result<StagedOutput> staged = StagedOutput::create(output);
    if (!staged) {
        return fail(create_context + ": " + staged.error().message);
    }
    Result<int> fd = staged->duplicate();
    if (!fd) {
        return fail(create_context + ": " + fd.error().message);
    }
    auto sink = arrow::io::FileOutputStream::Open(*fd);
    if (!sink.ok()) {
        ::close(*fd);
        return arrow_failure(create_context, sink.status());
    }
    auto options = arrow::ipc::IpcWriteOptions::Defaults();
    options.metadata_version = arrow::ipc::MetadataVersion::V5;
    options.alignment = 64;
    options.codec = nullptr;
    auto writer = arrow::ipc::MakeFileWriter(*sink, schema, options);
    if (!writer.ok()) {
        return arrow_failure("could not create Arrow writer", writer.status());
    }
    std::size_t first_row = 0;  // of the input batch, counted over the whole file
    for (;;) {
        VLM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> batch, batches.next());
        if (batch == nullptr) {
            break;
        }
        const auto rows = static_cast<std::uint64_t>(batch->num_rows());
        for (std::uint64_t offset = 0; offset < rows; offset += batch_size) {
            const auto length = static_cast<std::int64_t>(std::min(batch_size, rows - offset));
            const auto slice = batch->Slice(static_cast<std::int64_t>(offset), length);
            auto selected = slice->SelectColumns(positions);
            if (!selected.ok()) {
                return arrow_failure("could not select prediction columns", selected.status());
            }
            VLM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> clean,
                                 nan_as_missing(*selected));
            VLM_ASSIGN_OR_RETURN(BatchResult result,
                                 predict_batch(model, *clean, kind, first_row + offset));
            auto out = output_batch(schema, kind, std::move(result), labels, length);
            if (!out.ok()) {
                return arrow_failure("could not construct Arrow output", out.status());
            }
            if (const arrow::Status written = (*writer)->WriteRecordBatch(**out); !written.ok()) {
                return arrow_failure("could not write Arrow output", written);
            }
            const std::uint64_t done = offset + static_cast<std::uint64_t>(length);
            VLM_TRY(progress({first_row + done, batches.fraction(done, rows)}));
        }
        if (rows == 0) {
            // An empty batch writes nothing, yet the input has moved on.
            VLM_TRY(progress({first_row, batches.fraction(0, 0)}));
        }
        first_row += rows;
    }
    if (const arrow::Status closed = (*writer)->Close(); !closed.ok()) {
        return arrow_failure("could not finish Arrow output", closed);
    }
    if (const arrow::Status closed = (*sink)->Close(); !closed.ok()) {
        return arrow_failure("could not finish Arrow output", closed);
    }
    if (Status committed = staged->commit(); !committed) {
        return fail("could not finish Arrow output: " + committed.error().message);
    }
    return {};
}

}  // namespace velmoraine
