// The encoder: what fitting learned from a training batch, immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/column_model.h"
#include "preprocessing/number_matrix.h"
#include "preprocessing/one_hot.h"
#include "preprocessing/raw_column.h"
#include "preprocessing/row_numbers.h"

namespace velmoraine {

// A declared date column: input index and date format.
struct DateColumn {
    std::uint64_t input = 0;
    std::string format;
    friend bool operator==(const DateColumn&, const DateColumn&) = default;
};

struct EncoderFit;

// A row-major matrix of 32-bit floats.
struct FloatMatrix {
    std::vector<float> values;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

struct Encoder {
    std::vector<Column> columns;
    std::vector<std::string> input_names;
    std::vector<InputColumn> inputs;  // one per column: how it is built
    bool allow_new_missing = false;
    std::vector<float> cutoff_values;
    std::vector<std::uint64_t> cutoff_offsets;     // one more than there are features
    std::vector<std::uint64_t> encoded_to_raw;     // per feature: its column's index
    std::vector<std::uint64_t> feature_group_ids;  // per feature

    // Learns an encoder from a training batch, with one marker per batch column, and gives
    // it with the training codes. With `max_levels` (at least 2), a numeric column of more
    // distinct values than that gets at most `max_levels` levels, each standing for a bin of
    // values (numeric_fit.h); without it every distinct training value is a level. With
    // `codes_in_buffer`, the codes are given in `code_buffer` instead of `codes`.
    [[nodiscard]] static Result<EncoderFit> fit(
        const arrow::RecordBatch& batch, std::span<const SavedValue> markers,
        std::uint64_t max_dummy_cardinality, bool allow_new_missing,
        std::span<const OneHotGroup> one_hot_groups, std::span<const DateColumn> date_columns,
        std::optional<std::uint64_t> max_levels = std::nullopt, bool codes_in_buffer = false);

    // The fit on a record batch of the matrix's columns, named `names`, with NaN as a null:
    // the same encoder and codes, read from the matrix in place. No column is grouped or a
    // date column.
    [[nodiscard]] static Result<EncoderFit> fit_matrix(
        const NumberMatrix& matrix, std::span<const std::string> names,
        std::span<const SavedValue> markers, std::uint64_t max_dummy_cardinality,
        bool allow_new_missing, std::optional<std::uint64_t> max_levels = std::nullopt,
        bool codes_in_buffer = false);

    // The native feature matrix of a batch, rows by encoded features, with one marker per
    // batch column. `row_numbers` numbers the rows in messages: from the number of the
    // batch's first row in a larger whole that is encoded slice by slice, or as row_numbers.h
    // says.
    [[nodiscard]] Result<FloatMatrix> transform_arrow(const arrow::RecordBatch& batch,
                                                      std::span<const SavedValue> markers,
                                                      RowNumbers row_numbers = {}) const;

    // True when transform_matrix reads a matrix of `cols` columns with these markers: every
    // column numeric as read, without training missing values, under the empty text marker.
    [[nodiscard]] bool reads_matrix(std::size_t cols, std::span<const SavedValue> markers) const;

    // The native feature matrix of a float matrix read in place, as transform_arrow gives
    // it for the record batch of the matrix's columns, named as in training, with NaN as a
    // null. Fails unless reads_matrix holds.
    [[nodiscard]] Result<FloatMatrix> transform_matrix(const NumberMatrix& matrix,
                                                       std::span<const SavedValue> markers,
                                                       RowNumbers row_numbers = {}) const;

    // One native value list per entry of `column.features`, from the column's logical raw
    // column (consumed) of `rows` rows.
    [[nodiscard]] static Result<std::vector<std::vector<float>>> transform_features(
        RawColumn raw, const Column& column, const InputColumn& input, bool allow_new_missing,
        std::size_t rows, RowNumbers row_numbers = {});

    // The sixteen date parts of every date input column of the batch, rows by 16 per date
    // column, NaN where a date is missing or does not parse. The batch's column names are
    // not compared with `input_names`.
    [[nodiscard]] Result<FloatMatrix> date_values_arrow(const arrow::RecordBatch& batch,
                                                        std::span<const SavedValue> markers) const;

    // The (input index, format) of the date input columns among `inputs`, once each, in
    // order of first appearance, with the format of the first DatePart of that input.
    [[nodiscard]] static std::vector<DateColumn> date_columns(std::span<const InputColumn> inputs);

    friend bool operator==(const Encoder&, const Encoder&) = default;
};

// A fitted encoder and the training codes, row-major, rows by encoded features.
struct EncoderFit {
    Encoder encoder;
    std::vector<std::uint32_t> codes;
    // The same codes, where the fit was asked for a buffer: memory that the parallel writes
    // of the codes touch first. A new vector is zero-filled by one thread first, and that
    // first touch of fresh memory takes over a second at 10^7 rows by 20 features.
    std::unique_ptr<std::uint32_t[]> code_buffer;
    std::size_t rows = 0;
    std::size_t features = 0;
    // Per feature, 1 when each of its codes stands for one native value (not a bin).
    std::vector<std::uint8_t> exact_features;
};

// One date input column: its index, its format and the logical names of its part columns.
struct DateLayout {
    std::uint64_t input = 0;
    std::string format;
    std::vector<std::string> names;
};

// The date columns of an encoder in order of first appearance among its inputs.
[[nodiscard]] std::vector<DateLayout> date_layout(const Encoder& encoder);

}  // namespace velmoraine
