// Missing values in text: the texts that are missing in every column (the empty text and
// the usual spellings of a missing value), and which rendered value texts a column's marker
// turns into missing values besides them. A marker compares texts, not values: an Int64 0
// renders "0", so an integer marker "0" and a float marker "0.0" match it, a text marker
// "0.0" does not. This is the one rule for text in training and in prediction alike, for
// tables, frames and every file kind, so a CSV field "NA" and a frame's text "NA" are one
// missing value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/saved_value.h"

namespace velmoraine {

// The texts that are missing wherever a value is read as text, whatever the column's marker:
// the empty text and the missing-value spellings that pandas, pyarrow, R and spreadsheets
// write or read as missing (pandas' default list). A marker adds to them. The one way to keep
// them as texts in a column is the marker of kind 0 ("no marker"), which leaves only the
// empty text missing there.
inline constexpr std::array<std::string_view, 19> missing_texts = {
    "",     "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>", "N/A",  "NA",       "NULL", "NaN",     "None",     "n/a",  "nan",  "null",
};

// Bit i stands for missing_texts[i]; a set of them kept as texts in one column.
using KeptTexts = std::uint32_t;
static_assert(missing_texts.size() <= 32);

// The index of `text` in missing_texts, or nothing.
[[nodiscard]] std::optional<std::size_t> missing_text_index(std::string_view text);

// True when `text`, a value's text, is missing in a column with `marker`: a missing text
// (only the empty text under a kind 0 marker) that `kept` does not keep, or a marker match.
// `kept` serves models fitted before the missing texts were missing, whose categories may
// hold them: prediction keeps those as the categories they were.
[[nodiscard]] bool text_is_missing(std::string_view text, const SavedValue& marker,
                                   KeptTexts kept = 0);

// True when `text`, a rendered value, matches `marker`. A Boolean marker matches every
// spelling parse_truth reads.
[[nodiscard]] bool marker_matches(std::string_view text, const SavedValue& marker);

// marker_matches for numbers without rendering most of them: a number can only match when
// it passes a cheap test on the value; only those candidates are rendered and compared.
struct NumberMarker {
    enum class Test : std::uint8_t { never, nan, equal };
    const SavedValue* marker = nullptr;
    Test test = Test::never;
    double value = 0.0;  // the number a candidate equals, for Test::equal

    // Whether the rendering of `number` (widened to 64 bits) matches the marker.
    [[nodiscard]] bool matches(double number) const;
};

// The number test of `marker`, which must outlive the result.
[[nodiscard]] NumberMarker number_marker(const SavedValue& marker);

}  // namespace velmoraine
