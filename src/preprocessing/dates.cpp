#include "preprocessing/dates.h"

#include <algorithm>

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

std::vector<std::optional<DateTime>> parse_texts(const raw::Text& texts, const DateFormat& format) {
    std::vector<std::optional<DateTime>> dates(texts.values.size());
    parallel_for(texts.values.size(), parse_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            if (texts.values[row]) {
                dates[row] = parse_date(*texts.values[row], format);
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
    // Fitting refuses such a format first; this catches one from a model file.
    const Result<DateFormat> compiled = compile_date_format(format);
    if (!compiled) {
        return fail("date column " + quoted_name(name) + " has " + compiled.error().message +
                    " in its format");
    }
    if (const auto* texts = std::get_if<raw::Text>(&column)) {
        return parse_texts(*texts, *compiled);
    }
    const auto& dictionary = std::get<raw::Dictionary>(column);
    const raw::Text no_entries;
    const raw::Text& entries = dictionary.dictionary ? *dictionary.dictionary : no_entries;
    const std::vector<std::optional<DateTime>> entry_dates = parse_texts(entries, *compiled);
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

namespace {

// The text of row `row`, or nothing when it is missing.
std::optional<std::string_view> row_text(const RawColumn& column, std::size_t row) {
    if (const auto* texts = std::get_if<raw::Text>(&column)) {
        return texts->values[row];
    }
    const auto& dictionary = std::get<raw::Dictionary>(column);
    const raw::Text none;
    return dictionary_text(dictionary.dictionary ? *dictionary.dictionary : none,
                           dictionary.codes[row]);
}

// Fails unless some present text matches the format, when there is a present text at all.
Status check_some_match(const RawColumn& column, std::span<const std::optional<DateTime>> dates,
                        const DateFormat& compiled, std::string_view format,
                        std::string_view name) {
    if (std::ranges::any_of(dates, [](const auto& date) { return date.has_value(); })) {
        return {};
    }
    std::optional<std::string_view> first;
    for (std::size_t row = 0; row < dates.size(); ++row) {
        const std::optional<std::string_view> text = row_text(column, row);
        if (text && read_date(*text, compiled).match == DateMatch::outside_years) {
            return {};
        }
        first = first ? first : text;
    }
    if (!first) {
        return {};
    }
    return fail("no value of date column " + quoted_name(name) + " matches the format " +
                quoted_name(format) + ": first value " + quoted_name(*first));
}

// Fails at the first present text of a fitted column that gives no date: fitting it as a
// missing date would give a model that refuses its own training rows.
Status check_fitted_rows(const RawColumn& column, std::span<const std::optional<DateTime>> dates,
                         const DateFormat& compiled, std::string_view format, std::string_view name,
                         RowNumbers row_numbers) {
    for (std::size_t row = 0; row < dates.size(); ++row) {
        if (dates[row]) {
            continue;
        }
        if (const std::optional<std::string_view> text = row_text(column, row)) {
            const std::string what = read_date(*text, compiled).match == DateMatch::outside_years
                                         ? "a date outside the years 1900 to 2100"
                                         : "no date in the format " + quoted_name(format);
            return fail("date column " + quoted_name(name) + " holds " + quoted_name(*text) +
                        " at row " + std::to_string(row_numbers[row]) + ", " + what);
        }
    }
    return {};
}

// The first row without a date that `check` refuses: any with every_row, one whose text is
// present with present_dates.
Status check_rows(const RawColumn& column, std::span<const std::optional<DateTime>> dates,
                  const DateFormat& compiled, std::string_view format, std::string_view name,
                  DateCheck check, RowNumbers row_numbers) {
    for (std::size_t row = 0; row < dates.size(); ++row) {
        if (dates[row]) {
            continue;
        }
        const std::optional<std::string_view> text = row_text(column, row);
        const std::string at = std::to_string(row_numbers[row]);
        if (!text) {
            if (check != DateCheck::every_row) {
                continue;
            }
            return fail("column " + quoted_name(name) + " has a missing value at row " + at +
                        ", but had none during training");
        }
        const std::string held = read_date(*text, compiled).match == DateMatch::outside_years
                                     ? "dates of the years 1900 to 2100"
                                     : "dates in the format " + quoted_name(format);
        return fail("column " + quoted_name(name) + " held " + held + " during training but row " +
                    at + " holds " + quoted_name(*text));
    }
    return {};
}

}  // namespace

Status check_dates(const RawColumn& column, std::span<const std::optional<DateTime>> dates,
                   std::string_view format, std::string_view name, DateCheck check,
                   RowNumbers row_numbers) {
    const Result<DateFormat> compiled = compile_date_format(format);
    if (check == DateCheck::none || !compiled || std::holds_alternative<raw::Numeric>(column)) {
        return {};
    }
    if (check == DateCheck::some_match) {
        VLM_TRY(check_some_match(column, dates, *compiled, format, name));
        return check_fitted_rows(column, dates, *compiled, format, name, row_numbers);
    }
    return check_rows(column, dates, *compiled, format, name, check, row_numbers);
}

DateChecks transform_date_checks(const Encoder& encoder) {
    DateChecks checks{std::vector<DateCheck>(encoder.input_names.size(), DateCheck::none),
                      encoder.input_names};
    if (encoder.inputs.size() != encoder.columns.size()) {
        return checks;
    }
    // A date column is checked when some part has features; every row must hold a date when
    // no part had a missing value and none may be new.
    std::vector<std::uint8_t> used(checks.by_input.size(), 0);
    std::vector<std::uint8_t> had_missing(checks.by_input.size(), 0);
    for (std::size_t i = 0; i < encoder.inputs.size(); ++i) {
        const auto* part = std::get_if<input::DatePart>(&encoder.inputs[i]);
        if (part == nullptr || part->input >= checks.by_input.size()) {
            continue;
        }
        used[part->input] |= encoder.columns[i].features.empty() ? 0 : 1;
        had_missing[part->input] |= encoder.columns[i].has_missing ? 1 : 0;
    }
    for (std::size_t input = 0; input < checks.by_input.size(); ++input) {
        if (used[input] != 0) {
            checks.by_input[input] = encoder.allow_new_missing || had_missing[input] != 0
                                         ? DateCheck::present_dates
                                         : DateCheck::every_row;
        }
    }
    return checks;
}

Result<FloatMatrix> Encoder::date_values_arrow(const arrow::RecordBatch& batch,
                                               std::span<const SavedValue> markers) const {
    const std::vector<DateColumn> dates = date_columns(inputs);
    std::vector<std::uint64_t> text_columns;
    for (const DateColumn& date : dates) {
        text_columns.push_back(date.input);
    }
    VLM_ASSIGN_OR_RETURN(std::vector<RawColumn> raw,
                         arrow_columns(batch.columns(), markers, text_columns));
    // The batch is not checked against the training columns, so a date column may lie
    // outside it.
    for (const DateColumn& date : dates) {
        if (date.input >= raw.size()) {
            return fail("date column " + std::to_string(date.input) +
                        " is out of range: the batch has " + std::to_string(raw.size()) +
                        " columns");
        }
    }
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    FloatMatrix matrix{std::vector<float>(rows * dates.size() * date_part_count), rows,
                       dates.size() * date_part_count};
    for (std::size_t j = 0; j < dates.size(); ++j) {
        const RawColumn& column = raw[dates[j].input];
        if (row_count(column) != rows) {
            return fail("X columns must have the same number of rows");
        }
        VLM_ASSIGN_OR_RETURN(
            std::vector<std::optional<DateTime>> parsed,
            parse_dates(column, dates[j].format,
                        batch.schema()->field(static_cast<int>(dates[j].input))->name()));
        parallel_for(rows, parse_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                float* out = matrix.values.data() + row * matrix.cols + j * date_part_count;
                const std::optional<DateTime>& date = parsed[row];
                for (std::size_t part = 0; part < date_part_count; ++part) {
                    out[part] =
                        date ? date_value(*date, part) : std::numeric_limits<float>::quiet_NaN();
                }
            }
        });
    }
    return matrix;
}

}  // namespace velmoraine
