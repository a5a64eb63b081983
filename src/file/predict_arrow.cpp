#include "file/predict_arrow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include <arrow/io/file.h>
#include <arrow/record_batch.h>

#include "common/quote.h"
#include "file/arrow_batches.h"
#include "file/arrow_status.h"
#include "file/file_batch.h"
#include "file/nan_as_missing.h"
#include "file/parquet_batches.h"
#include "file/prediction_output.h"

namespace velmoraine {
namespace {

using Source = std::variant<ArrowBatches, ParquetBatches>;

// The input, opened as the system opens a file to read, a directory refused as reading one
// fails.
Result<std::shared_ptr<arrow::io::ReadableFile>> open_input(std::string_view input,
                                                            const std::string& context) {
    const int fd = ::open(std::string(input).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return system_failure(context, errno);
    }
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return system_failure(context, EISDIR);
    }
    auto file = arrow::io::ReadableFile::Open(fd);  // owns fd, also when it fails
    if (!file.ok()) {
        return arrow_failure(context, file.status());
    }
    return std::move(*file);
}

Result<Source> open_source(std::string_view input, FileFormat format,
                           std::span<const std::string> names, std::uint64_t batch_size) {
    const std::string what = format == FileFormat::parquet ? "Parquet file " : "Arrow file ";
    VLM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::io::ReadableFile> file,
                         open_input(input, "could not open " + what + quoted_name(input)));
    std::string context = "could not read " + what + quoted_name(input);
    if (format == FileFormat::parquet) {
        VLM_ASSIGN_OR_RETURN(ParquetBatches batches,
                             ParquetBatches::open(file, names, batch_size, std::move(context)));
        return Source(std::move(batches));
    }
    VLM_ASSIGN_OR_RETURN(ArrowBatches batches, ArrowBatches::open(file, std::move(context)));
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
