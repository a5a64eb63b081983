// The 32-bit number of one row of a plain numeric or Boolean array, or of one column of a
// floating-point matrix, with the column's missing-value marker applied: the one rule by
// which such a column is read, whether it is read whole into a raw column or row by row where
// its codes are written. A matrix's NaN is missing, as the null that a table of the same
// column holds in its place.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include <arrow/api.h>

#include "common/matrix.h"
#include "common/saved_value.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/marker.h"
#include "preprocessing/number_matrix.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// Rows of an integer or floating-point array; nothing where the row is null or matches the
// marker, which must outlive the reader.
template <class ArrayType>
class NumberReader {
public:
    NumberReader(const arrow::Array& array, const SavedValue& marker)
        : typed_(&static_cast<const ArrayType&>(array)),
          values_(typed_->raw_values()),
          number_(number_marker(marker)),
          has_nulls_(array.null_count() != 0) {}

    [[nodiscard]] std::optional<float> operator()(std::int64_t row) const {
        if (has_nulls_ && typed_->IsNull(row)) {
            return std::nullopt;
        }
        const auto value = values_[row];
        // Most columns have no number marker: no call then.
        if (number_.test != NumberMarker::Test::never &&
            number_.matches(static_cast<double>(value))) {
            return std::nullopt;
        }
        if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) {
            // Straight to float: going through double could round twice.
            return static_cast<float>(value);
        } else {
            return nearest_float(value);
        }
    }

private:
    const ArrayType* typed_;
    const typename ArrayType::value_type* values_;
    NumberMarker number_;
    bool has_nulls_;
};

// Rows of a Boolean array as 1 and 0; nothing where the row is null or its value's text
// matches the marker.
class BooleanReader {
public:
    BooleanReader(const arrow::Array& array, const SavedValue& marker)
        : typed_(&static_cast<const arrow::BooleanArray&>(array)),
          true_missing_(marker_matches("true", marker)),
          false_missing_(marker_matches("false", marker)) {}

    [[nodiscard]] std::optional<float> operator()(std::int64_t row) const {
        if (typed_->IsNull(row)) {
            return std::nullopt;
        }
        const bool value = typed_->Value(row);
        if (value ? true_missing_ : false_missing_) {
            return std::nullopt;
        }
        return value ? 1.0f : 0.0f;
    }

private:
    const arrow::BooleanArray* typed_;
    bool true_missing_;
    bool false_missing_;
};

// Rows of one column of a float or double matrix, read in place; nothing where the value is
// NaN or matches the marker, which must outlive the reader.
template <class T>
class MatrixColumnReader {
public:
    MatrixColumnReader(const MatrixView<T>& matrix, std::size_t column, const SavedValue& marker)
        : values_(matrix.data + static_cast<std::ptrdiff_t>(column) * matrix.col_stride),
          stride_(matrix.row_stride),
          number_(number_marker(marker)) {}

    [[nodiscard]] std::optional<float> operator()(std::int64_t row) const {
        const T value = values_[row * stride_];
        if (std::isnan(value) || (number_.test != NumberMarker::Test::never &&
                                  number_.matches(static_cast<double>(value)))) {
            return std::nullopt;
        }
        return nearest_float(value);
    }

private:
    const T* values_;
    std::ptrdiff_t stride_;
    NumberMarker number_;
};

using AnyNumberReader =
    std::variant<BooleanReader, NumberReader<arrow::Int8Array>, NumberReader<arrow::Int16Array>,
                 NumberReader<arrow::Int32Array>, NumberReader<arrow::Int64Array>,
                 NumberReader<arrow::UInt8Array>, NumberReader<arrow::UInt16Array>,
                 NumberReader<arrow::UInt32Array>, NumberReader<arrow::UInt64Array>,
                 NumberReader<arrow::FloatArray>, NumberReader<arrow::DoubleArray>,
                 MatrixColumnReader<float>, MatrixColumnReader<double>>;

// The reader of column `column` of a matrix.
[[nodiscard]] inline AnyNumberReader matrix_column_reader(const NumberMatrix& matrix,
                                                          std::size_t column,
                                                          const SavedValue& marker) {
    return std::visit(
        [&]<class T>(const MatrixView<T>& view) -> AnyNumberReader {
            return MatrixColumnReader<T>(view, column, marker);
        },
        matrix);
}

// Every one of `rows` rows as the reader gives it.
[[nodiscard]] inline raw::Numeric read_numbers(const AnyNumberReader& reader, std::size_t rows) {
    raw::Numeric column;
    column.values.resize(rows);
    std::visit(
        [&](const auto& read) {
            for (std::size_t row = 0; row < rows; ++row) {
                column.values[row] = read(static_cast<std::int64_t>(row));
            }
        },
        reader);
    return column;
}

// The reader of an array of Booleans, integers or floats; nothing for other types.
[[nodiscard]] inline std::optional<AnyNumberReader> number_reader(const arrow::Array& array,
                                                                  const SavedValue& marker) {
    switch (array.type_id()) {
        case arrow::Type::BOOL:
            return BooleanReader(array, marker);
        case arrow::Type::INT8:
            return NumberReader<arrow::Int8Array>(array, marker);
        case arrow::Type::INT16:
            return NumberReader<arrow::Int16Array>(array, marker);
        case arrow::Type::INT32:
            return NumberReader<arrow::Int32Array>(array, marker);
        case arrow::Type::INT64:
            return NumberReader<arrow::Int64Array>(array, marker);
        case arrow::Type::UINT8:
            return NumberReader<arrow::UInt8Array>(array, marker);
        case arrow::Type::UINT16:
            return NumberReader<arrow::UInt16Array>(array, marker);
        case arrow::Type::UINT32:
            return NumberReader<arrow::UInt32Array>(array, marker);
        case arrow::Type::UINT64:
            return NumberReader<arrow::UInt64Array>(array, marker);
        case arrow::Type::FLOAT:
            return NumberReader<arrow::FloatArray>(array, marker);
        case arrow::Type::DOUBLE:
            return NumberReader<arrow::DoubleArray>(array, marker);
        default:
            return std::nullopt;
    }
}

}  // namespace velmoraine
