#include "file/predict_arrow.h"

#include <string>
#include <utility>
#include <variant>

#include <arrow/io/file.h>
#include <arrow/record_batch.h>

#include "common/quote.h"
#include "file/arrow_batches.h"
#include "file/file_batch.h"
#include "file/nan_as_missing.h"
#include "file/parquet_batches.h"
#include "file/prediction_output.h"

namespace velmoraine {
namespace {

// The operating system's own text of a failed open is in the status's detail.
std::unexpected<ForestError> arrow_failure(std::string_view context, const arrow::Status& status) {
    std::string message = std::string(context) + ": " + status.message();
    if (status.detail() != nullptr) {
        message += " (" + status.detail()->ToString() + ")";
    }
    return fail(std::move(message));
}

using Source = std::variant<ArrowBatches, ParquetBatches>;

Result<Source> open_source(std::string_view input, FileFormat format,
                           std::span<const std::string> names, std::uint64_t batch_size) {
    const bool parquet = format == FileFormat::parquet;
    auto file = arrow::io::ReadableFile::Open(std::string(input));
    if (!file.ok()) {
        return arrow_failure(
            std::string(parquet ? "could not open Parquet file " : "could not open Arrow file ") +
                quoted_name(input),
            file.status());
    }
    if (parquet) {
        VLM_ASSIGN_OR_RETURN(ParquetBatches batches,
                             ParquetBatches::open(*file, names, batch_size));
        return Source(std::move(batches));
    }
    VLM_ASSIGN_OR_RETURN(ArrowBatches batches, ArrowBatches::open(*file));
    return Source(std::move(batches));
}

}  // namespace

Status predict_arrow(const ModelView& model, std::string_view input, FileFormat input_format,
                     std::string_view output, FileFormat output_format, std::uint64_t batch_size,
                     bool proba, FileProgress progress) {
    if (batch_size == 0) {
        return fail("batch_size must be greater than zero");
    }
    const std::vector<std::string>& names = model_encoder(model).input_names;
    VLM_ASSIGN_OR_RETURN(Source source, open_source(input, input_format, names, batch_size));
    const auto& schema = std::visit([](const auto& s) { return s.schema(); }, source);
    VLM_ASSIGN_OR_RETURN(const std::vector<std::size_t> found,
                         input_positions(schema->field_names(), names));
    const std::vector<int> positions(found.begin(), found.end());
    const OutputKind kind = output_kind(model, proba);
    // The output is staged: it replaces a file of its name only once whole.
    VLM_ASSIGN_OR_RETURN(PredictionOutput out,
                         PredictionOutput::create(model, proba, output_format, output));
    std::size_t first_row = 0;  // of the input batch, counted over the whole file
    for (;;) {
        VLM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> batch,
                             std::visit([](auto& s) { return s.next(); }, source));
        if (batch == nullptr) {
            break;
        }
        const auto rows = static_cast<std::uint64_t>(batch->num_rows());
        const auto fraction = [&](std::uint64_t done) {
            return std::visit([&](const auto& s) { return s.fraction(done, rows); }, source);
        };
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
            VLM_TRY(out.write(std::move(result), static_cast<std::size_t>(length)));
            const std::uint64_t done = offset + static_cast<std::uint64_t>(length);
            VLM_TRY(progress({first_row + done, fraction(done)}));
        }
        if (rows == 0) {
            // An empty batch writes nothing, yet the input has moved on.
            VLM_TRY(progress({first_row, fraction(0)}));
        }
        first_row += rows;
    }
    return out.finish();
}

}  // namespace velmoraine
