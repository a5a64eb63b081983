#include "file/predict_csv.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <arrow/array.h>
#include <arrow/buffer.h>

#include "common/parallel.h"
#include "common/quote.h"
#include "file/csv_numbers.h"
#include "file/csv_reader.h"
#include "file/file_batch.h"
#include "file/prediction_output.h"

namespace velmoraine {
namespace {

constexpr std::size_t max_column_bytes = std::numeric_limits<std::int32_t>::max();
static_assert(CsvReader::max_batch_bytes <= max_column_bytes);

// The fraction of the input that ends at `offset`; nothing is known of a pipe's size.
double consumed_fraction(std::uint64_t offset, const CsvReader& reader) {
    if (reader.size() == 0) {
        return 0.0;
    }
    return std::min(1.0, static_cast<double>(offset) / static_cast<double>(reader.size()));
}

// One batch as read: its column texts, or, when the model reads numbers alone, its features;
// and the lines its records begin on (CsvReader::batch_line, batch_lines).
struct ReadBatch {
    std::vector<ColumnText> texts;
    NumberBatch numbers;
    std::uint64_t first_line = 0;
    std::vector<std::uint64_t> lines;

    // Messages name a row by the line its record begins on: the header is line 1.
    [[nodiscard]] RowNumbers row_numbers() const {
        return lines.empty() ? RowNumbers(first_line) : RowNumbers(std::span(lines));
    }
};

struct CsvBatches {
    const ModelView& model;
    OutputKind kind;
    PredictionOutput& output;
    const std::optional<NumberPlan>& plan;
    std::size_t first_row = 0;

    // Reads the next batch of at most `max_rows` rows into `batch`.
    Result<std::size_t> read(CsvReader& reader, std::size_t max_rows,
                             std::span<const std::size_t> positions, ReadBatch& batch) const {
        Result<std::size_t> rows = 0;
        if (!plan) {
            rows = reader.read_batch(max_rows, positions, batch.texts);
        } else {
            NumberBatch& numbers = batch.numbers;
            rows = reader.split_batch(
                max_rows,
                [&](std::size_t pieces, std::size_t count) {
                    numbers.prepare(*plan, pieces, count);
                },
                [&](std::size_t piece, std::size_t row, std::span<const std::string_view> fields) {
                    numbers.record(*plan, piece, row, fields);
                });
        }
        batch.first_line = reader.batch_line();
        batch.lines.assign(reader.batch_lines().begin(), reader.batch_lines().end());
        return rows;
    }

    // Predicts and writes the rows held in `batch`.
    Status run(ReadBatch& batch) {
        const RowNumbers row_numbers = batch.row_numbers();
        std::size_t rows = 0;
        BatchResult result;
        if (plan) {
            rows = batch.numbers.rows;
            VLM_TRY(batch.numbers.check(*plan, batch_slice_rows(model, kind, rows), row_numbers));
            VLM_ASSIGN_OR_RETURN(
                result, predict_rows(model, kind, batch.numbers.values.data(), rows, plan->width));
        } else {
            const Encoder& encoder = model_encoder(model);
            Result<std::shared_ptr<arrow::RecordBatch>> arrow_batch =
                prediction_columns(encoder.input_names, batch.texts);
            if (!arrow_batch) {
                return in_context("could not build prediction Arrow table",
                                  std::move(arrow_batch).error());
            }
            rows = static_cast<std::size_t>((*arrow_batch)->num_rows());
            VLM_ASSIGN_OR_RETURN(result, predict_batch(model, **arrow_batch, kind, row_numbers));
        }
        VLM_TRY(output.write(std::move(result), rows));
        first_row += rows;
        return {};
    }
};

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> prediction_columns(
    std::span<const std::string> names, std::span<const ColumnText> columns) {
    static const char no_bytes = 0;
    if (names.size() != columns.size()) {
        return fail("expected " + std::to_string(names.size()) + " columns, got " +
                    std::to_string(columns.size()));
    }
    const std::size_t rows = columns.empty() ? 0 : columns[0].rows();
    arrow::FieldVector fields;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnText& column = columns[i];
        if (column.rows() != rows) {
            return fail("column " + quoted_name(names[i]) + " has " +
                        std::to_string(column.rows()) + " rows, expected " + std::to_string(rows));
        }
        if (column.bytes.size() > max_column_bytes) {
            return fail("column " + quoted_name(names[i]) + " holds more text than Utf8 allows");
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(
            column.bytes.empty() ? &no_bytes : column.bytes.data());
        auto data =
            std::make_shared<arrow::Buffer>(bytes, static_cast<std::int64_t>(column.bytes.size()));
        auto offsets = std::make_shared<arrow::Buffer>(
            reinterpret_cast<const std::uint8_t*>(column.offsets.data()),
            static_cast<std::int64_t>(column.offsets.size() * sizeof(std::int32_t)));
        fields.push_back(arrow::field(names[i], arrow::utf8(), false));
        arrays.push_back(std::make_shared<arrow::StringArray>(static_cast<std::int64_t>(rows),
                                                              std::move(offsets), std::move(data)));
    }
    return arrow::RecordBatch::Make(arrow::schema(std::move(fields)),
                                    static_cast<std::int64_t>(rows), std::move(arrays));
}

Status predict_csv(const ModelView& model, std::string_view input, std::string_view output,
                   FileFormat output_format, std::uint64_t batch_size, bool proba,
                   FileProgress progress) {
    if (batch_size == 0) {
        return fail("batch_size must be greater than zero");
    }
    const std::string read_context = "could not read CSV " + quoted_name(input);
    auto reader = CsvReader::open(input);
    if (!reader) {
        return in_context(reader.error().stage == CsvReader::Stage::open
                              ? "could not open CSV " + quoted_name(input)
                              : read_context,
                          std::move(reader).error().error);
    }
    const Encoder& encoder = model_encoder(model);
    VLM_ASSIGN_OR_RETURN(std::vector<std::size_t> positions,
                         input_positions(reader->header(), encoder.input_names));
    // Nothing is written under the output's name until the last batch is: the rows go to a
    // staged file that replaces the output only when complete.
    VLM_ASSIGN_OR_RETURN(PredictionOutput out,
                         PredictionOutput::create(model, proba, output_format, output));
    // A model of number columns alone has its fields read straight into its features.
    const std::optional<NumberPlan> plan = number_plan(encoder, model_markers(model), positions);
    CsvBatches batches{model, output_kind(model, proba), out, plan};
    // Two batches: the next one is read while the current one is predicted and written.
    // Batches still run one after another, in input order, and a failure of the current
    // batch is reported before one of reading the next.
    ReadBatch current{std::vector<ColumnText>(positions.size()), {}, 0, {}};
    ReadBatch next{std::vector<ColumnText>(positions.size()), {}, 0, {}};
    Result<std::size_t> rows = batches.read(*reader, batch_size, positions, current);
    std::uint64_t current_end = reader->offset();  // where the current batch's records end
    for (;;) {
        if (!rows) {
            return in_context(read_context, std::move(rows).error());
        }
        if (*rows == 0) {
            break;
        }
        Status ran;
        Result<std::size_t> next_rows = 0;
        run_both([&] { ran = batches.run(current); },
                 [&] { next_rows = batches.read(*reader, batch_size, positions, next); });
        VLM_TRY(ran);
        const bool last = next_rows && *next_rows == 0;
        VLM_TRY(
            progress({batches.first_row, last ? 1.0 : consumed_fraction(current_end, *reader)}));
        current_end = reader->offset();
        rows = std::move(next_rows);
        std::swap(current, next);
    }
    return out.finish();
}

}  // namespace velmoraine
