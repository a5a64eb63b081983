// Number fields of a CSV batch read straight into the rows of the feature matrix, for a model
// whose every column is a number column read as it is (the common case of a numeric table).
// The features are the transform's: a field is missing as its column's marker says, else it
// reads as a number (true, True, TRUE as 1 and false, False, FALSE as 0); a missing field
// takes the column's fill value. Each record is parsed while its bytes are still in the
// cache from splitting it, with no column texts, Arrow arrays or per-column buffers between.
//
// A field that the transform would refuse is recorded rather than stopping the batch, and
// check() reports the batch's failure as the transform reports it for the same rows:
//
//   x,y                       columns x, y fitted without missing values
//   1.5,2                ->   row 0: 1.5 2
//   NA,x                 ->   row 1: check() fails for x, whose missing value comes first
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/encoder.h"
#include "preprocessing/row_numbers.h"

namespace velmoraine {

// One number column: the field it reads and where its features go in a row.
struct NumberField {
    std::size_t field;   // position among the record's fields
    std::size_t column;  // index among the encoder's columns
    std::size_t offset;  // the row's matrix column of its first feature
    float fill;
    bool only_empty_missing;  // a marker of kind 0: nothing but the empty text is missing
    bool missing_allowed;
    bool single_value;  // one value feature, the common case: a store and no feature walk
};

// How a model's number columns are read from the fields of a record.
struct NumberPlan {
    const Encoder* encoder = nullptr;
    std::span<const SavedValue> markers;
    std::vector<NumberField> fields;
    std::size_t width = 0;  // features per row
};

// The plan for reading `encoder`'s columns from fields at `positions` (one per input name),
// or nothing when a column is not a number column read as its own input as it is.
[[nodiscard]] std::optional<NumberPlan> number_plan(const Encoder& encoder,
                                                    std::span<const SavedValue> markers,
                                                    std::span<const std::size_t> positions);

// The first refused field of one column in one piece of a batch.
struct FieldFault {
    std::size_t missing_row = static_cast<std::size_t>(-1);  // a missing value refused
    std::size_t bad_row = static_cast<std::size_t>(-1);      // no number, or not finite
    bool not_finite = false;
    std::string bad_text;
};

// One batch's features, row after row, and its pieces' refused fields.
struct NumberBatch {
    std::vector<float> values;
    std::size_t rows = 0;
    // Per piece, per column of the plan, its first faults; empty while a piece has none.
    std::vector<std::vector<FieldFault>> faults;

    // Makes room for `rows` rows of `plan` read in `pieces` pieces.
    void prepare(const NumberPlan& plan, std::size_t pieces, std::size_t rows);

    // Writes the features of record `row`, read in piece `piece`, from its fields.
    void record(const NumberPlan& plan, std::size_t piece, std::size_t row,
                std::span<const std::string_view> fields);

    // The failure the transform gives for these rows predicted in slices of `slice` rows,
    // rows in messages numbered by `row_numbers`; success when every field was accepted.
    [[nodiscard]] Status check(const NumberPlan& plan, std::size_t slice,
                               RowNumbers row_numbers) const;
};

}  // namespace velmoraine
