// One column of a batch as read, before fitting or transforming, and the steps that apply
// to raw columns: the row checks, numeric parsing of texts and dictionary flattening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "preprocessing/row_numbers.h"

namespace velmoraine {

namespace raw {
// Per row a number, absent where missing.
struct Numeric {
    std::vector<std::optional<float>> values;
};
// Per row a text, absent where missing. The views point into buffers that `owner` keeps
// alive (an Arrow array, or rendered texts); a null owner means static or caller-kept text.
struct Text {
    std::vector<std::optional<std::string_view>> values;
    std::shared_ptr<const void> owner;
};
// Per row a code into a shared dictionary of optional texts. A row is missing when its code
// is negative, at or past the dictionary's end, or points at an absent entry.
struct Dictionary {
    std::vector<std::int32_t> codes;
    std::shared_ptr<const Text> dictionary;
};
}  // namespace raw

using RawColumn = std::variant<raw::Numeric, raw::Text, raw::Dictionary>;

// Number of rows of a raw column.
[[nodiscard]] std::size_t row_count(const RawColumn& column);

// The text a dictionary code points at, or nothing when the row is missing.
[[nodiscard]] inline std::optional<std::string_view> dictionary_text(const raw::Text& dictionary,
                                                                     std::int32_t code) {
    if (code < 0 || static_cast<std::size_t>(code) >= dictionary.values.size()) {
        return std::nullopt;
    }
    return dictionary.values[static_cast<std::size_t>(code)];
}

// True when at least one row of the column is present.
[[nodiscard]] bool has_present(const RawColumn& column);

// The common row count of a batch's raw columns, checked against the number of names.
[[nodiscard]] Result<std::size_t> validate_rows(std::span<const RawColumn> columns,
                                                std::size_t n_names);

// How parse_numeric reads the Boolean texts of parse_truth: as no numbers, or as 1 and 0 (for
// a column fitted from numbers or Booleans, whose Booleans a text file writes as words).
enum class Truths : std::uint8_t { no_numbers, as_numbers };

// The texts as 32-bit numbers, nothing when some text is no number, or a failure when a
// number is not finite; `name` names the column in that failure, which names the row
// (as `row_numbers` numbers it) and its text.
[[nodiscard]] Result<std::optional<raw::Numeric>> parse_numeric(const raw::Text& column,
                                                                std::string_view name,
                                                                Truths truths = Truths::no_numbers,
                                                                RowNumbers row_numbers = {});

// The first present text that parse_numeric does not read as a number, and its row.
struct TextAt {
    std::size_t row = 0;
    std::string_view text;
};
[[nodiscard]] std::optional<TextAt> first_non_number(const raw::Text& column,
                                                     Truths truths = Truths::no_numbers);

// "row 3 holds "abc"": where a message says which value it means.
[[nodiscard]] std::string row_holds(std::size_t row, std::string_view text);
[[nodiscard]] std::string row_holds(std::size_t row, float value);

// A dictionary column as a text column; numeric and text columns unchanged.
[[nodiscard]] RawColumn into_simple(RawColumn column);

}  // namespace velmoraine
