#include "preprocessing/dates.h"

#include <arrow/api.h>

#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/date_names.h"
#include "preprocessing/date_parts.h"
#include "preprocessing/encoder.h"

namespace velmoraine {
namespace {

constexpr std::size_t parse_grain = 4096;

std::vector<std::optional<DateTime>> parse_texts(const raw::Text& texts, const DateFormat* format) {
    std::vector<std::optional<DateTime>> dates(texts.values.size());
    if (format == nullptr) {
        return dates;
    }
    parallel_for(texts.values.size(), parse_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            if (texts.values[row]) {
                dates[row] = parse_date(*texts.values[row], *format);
            }
        }
    });
    return dates;
}

}  // namespace

Result<std::vector<std::optional<DateTime>>> parse_dates(const RawColumn& column,
                                                         std::string_view format,
                                                         std::string_view name) {
    if (std::holds_alternative<raw::Numeric>(column)) {
        return fail("date column " + quoted_name(name) + " must contain strings");
    }
    // A format with an unknown directive parses nothing: every date is missing.
    const std::optional<DateFormat> compiled = compile_date_format(format);
    const DateFormat* parser = compiled ? &*compiled : nullptr;
    if (const auto* texts = std::get_if<raw::Text>(&column)) {
        return parse_texts(*texts, parser);
    }
    const auto& dictionary = std::get<raw::Dictionary>(column);
    const raw::Text no_entries;
    const raw::Text& entries = dictionary.dictionary ? *dictionary.dictionary : no_entries;
    const std::vector<std::optional<DateTime>> entry_dates = parse_texts(entries, parser);
    for (const std::int32_t code : dictionary.codes) {
        if (code >= 0 && static_cast<std::size_t>(code) >= entry_dates.size()) {
            return fail("date column " + quoted_name(name) + " has an invalid category code");
        }
    }
    std::vector<std::optional<DateTime>> dates(dictionary.codes.size());
    parallel_for(dates.size(), parse_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t code = dictionary.codes[row];
            if (code >= 0) {
                dates[row] = entry_dates[static_cast<std::size_t>(code)];
            }
        }
    });
    return dates;
}

Result<FloatMatrix> Encoder::date_values_arrow(const arrow::RecordBatch& batch,
                                               std::span<const SavedValue> markers) const {
    const std::vector<DateColumn> dates = date_columns(inputs);
    std::vector<std::uint64_t> text_columns;
    for (const DateColumn& date : dates) {
        text_columns.push_back(date.input);
    }
    Result<std::vector<RawColumn>> raw = arrow_columns(batch.columns(), markers, text_columns);
    if (!raw) {
        return std::unexpected(std::move(raw).error());
    }
    // The batch is not checked against the training columns, so a date column may lie
    // outside it.
    for (const DateColumn& date : dates) {
        if (date.input >= raw->size()) {
            return fail("date column " + std::to_string(date.input) +
                        " is out of range: the batch has " + std::to_string(raw->size()) +
                        " columns");
        }
    }
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    FloatMatrix matrix{std::vector<float>(rows * dates.size() * date_part_count), rows,
                       dates.size() * date_part_count};
    for (std::size_t j = 0; j < dates.size(); ++j) {
        const RawColumn& column = (*raw)[dates[j].input];
        if (row_count(column) != rows) {
            return fail("X columns must have the same number of rows");
        }
        Result<std::vector<std::optional<DateTime>>> parsed = parse_dates(
            column, dates[j].format, batch.schema()->field(static_cast<int>(dates[j].input))->name());
        if (!parsed) {
            return std::unexpected(std::move(parsed).error());
        }
        parallel_for(rows, parse_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                float* out = matrix.values.data() + row * matrix.cols + j * date_part_count;
                const std::optional<DateTime>& date = (*parsed)[row];
                for (std::size_t part = 0; part < date_part_count; ++part) {
                    out[part] = date ? date_value(*date, part) : std::numeric_limits<float>::quiet_NaN();
                }
            }
        });
    }
    return matrix;
}

}  // namespace velmoraine
