#include "preprocessing/raw_column.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "common/quote.h"

namespace velmoraine {

std::size_t row_count(const RawColumn& column) {
    return std::visit(
        [](const auto& c) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, raw::Dictionary>) {
                return c.codes.size();
            } else {
                return c.values.size();
            }
        },
        column);
}

bool has_present(const RawColumn& column) {
    if (const auto* dictionary = std::get_if<raw::Dictionary>(&column)) {
        if (!dictionary->dictionary) {
            return false;
        }
        return std::ranges::any_of(dictionary->codes, [&](std::int32_t code) {
            return dictionary_text(*dictionary->dictionary, code).has_value();
        });
    }
    return std::visit(
        [](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, raw::Dictionary>) {
                return false;
            } else {
                return std::ranges::any_of(c.values, [](const auto& v) { return v.has_value(); });
            }
        },
        column);
}

Result<std::size_t> validate_rows(std::span<const RawColumn> columns, std::size_t n_names) {
    if (columns.size() != n_names) {
        return fail("X must have one column name per column");
    }
    if (columns.empty() || row_count(columns.front()) == 0) {
        return fail("X must contain at least one row");
    }
    const std::size_t rows = row_count(columns.front());
    for (const RawColumn& column : columns) {
        if (row_count(column) != rows) {
            return fail("X columns must have the same number of rows");
        }
    }
    return rows;
}

namespace {

std::optional<float> parse_number(std::string_view text, Truths truths) {
    if (truths == Truths::as_numbers) {
        if (const std::optional<bool> truth = parse_truth(text)) {
            return *truth ? 1.0f : 0.0f;
        }
    }
    return parse_float32(text);
}

}  // namespace

Result<std::optional<raw::Numeric>> parse_numeric(const raw::Text& column, std::string_view name,
                                                  Truths truths, RowNumbers row_numbers) {
    raw::Numeric numbers;
    for (std::size_t row = 0; row < column.values.size(); ++row) {
        const std::optional<std::string_view>& text = column.values[row];
        if (!text) {
            continue;
        }
        const std::optional<float> number = parse_number(*text, truths);
        if (!number) {
            return std::optional<raw::Numeric>{};
        }
        if (!std::isfinite(*number)) {
            return fail("column " + quoted_name(name) + " contains a non-finite numeric value: " +
                        row_holds(row_numbers[row], *text));
        }
        if (numbers.values.empty()) {
            // Allocated at the first number, so that a text column costs nothing here.
            numbers.values.resize(column.values.size());
        }
        numbers.values[row] = *number;
    }
    numbers.values.resize(column.values.size());
    return std::optional<raw::Numeric>(std::move(numbers));
}

std::optional<TextAt> first_non_number(const raw::Text& column, Truths truths) {
    for (std::size_t row = 0; row < column.values.size(); ++row) {
        const std::optional<std::string_view>& text = column.values[row];
        if (text && !parse_number(*text, truths)) {
            return TextAt{row, *text};
        }
    }
    return std::nullopt;
}

std::string row_holds(std::size_t row, std::string_view text) {
    return "row " + std::to_string(row) + " holds " + quoted_name(text);
}

std::string row_holds(std::size_t row, float value) {
    return "row " + std::to_string(row) + " holds " + shortest_fixed(value);
}

RawColumn into_simple(RawColumn column) {
    auto* dictionary = std::get_if<raw::Dictionary>(&column);
    if (dictionary == nullptr) {
        return column;
    }
    raw::Text text;
    text.values.resize(dictionary->codes.size());
    if (dictionary->dictionary) {
        for (std::size_t row = 0; row < dictionary->codes.size(); ++row) {
            text.values[row] = dictionary_text(*dictionary->dictionary, dictionary->codes[row]);
        }
        // The views point into the dictionary's buffers: keep the dictionary alive with them.
        text.owner = dictionary->dictionary;
    }
    return text;
}

}  // namespace velmoraine
