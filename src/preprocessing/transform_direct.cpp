// The direct path of the transform: plain numeric arrays read once, straight into the
// output rows. Each task owns a range of rows and walks the columns over it, so that a
// column's type is looked at once per range, not once per value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <variant>

#include <arrow/api.h>

#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/number_reader.h"
#include "preprocessing/raw_column.h"
#include "preprocessing/transform.h"

namespace velmoraine {
namespace {

constexpr std::size_t direct_chunk_rows = 4096;

bool direct_type(arrow::Type::type id) {
    switch (id) {
        case arrow::Type::BOOL:
        case arrow::Type::INT8:
        case arrow::Type::INT16:
        case arrow::Type::INT32:
        case arrow::Type::INT64:
        case arrow::Type::UINT8:
        case arrow::Type::UINT16:
        case arrow::Type::UINT32:
        case arrow::Type::UINT64:
        case arrow::Type::FLOAT:
        case arrow::Type::DOUBLE:
            return true;
        default:
            return false;
    }
}

// One logical column of the direct path, its reader and where its features go in a row.
struct DirectColumn {
    AnyNumberReader read;
    const Column* column;
    std::size_t offset;  // output column of its first feature
    float fill;
};

struct Output {
    float* data;
    std::size_t width;  // features per row
};

Status missing_value(const Column& column, std::size_t row) {
    return fail("column " + quoted_name(column.name) + " has a missing value at row " +
                std::to_string(row) + ", but had none during training");
}

// Writes the features of `column` for `value`, a present or filled number of row `row`.
void write_features(const DirectColumn& c, float value, bool missing, float* row) {
    const auto& levels = std::get<values::Numeric>(c.column->values).levels;
    float* out = row + c.offset;
    for (const FeatureKind& kind : c.column->features) {
        if (std::holds_alternative<feature::Value>(kind)) {
            *out++ = value;
        } else if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
            *out++ = dummy->level < levels.size() && value == levels[dummy->level] ? 1.0f : 0.0f;
        } else {
            *out++ = missing ? 1.0f : 0.0f;
        }
    }
}

template <class Read>
Status fill_rows(const DirectColumn& c, const Read& read, std::size_t begin, std::size_t end,
                 Output out, bool allow_new_missing, RowNumbers row_numbers) {
    // Almost every column is one Value feature: a store per value, no feature walk.
    const bool single_value = c.column->features.size() == 1 &&
                              std::holds_alternative<feature::Value>(c.column->features[0]);
    const bool no_features = c.column->features.empty();
    for (std::size_t r = begin; r < end; ++r) {
        const std::optional<float> read_value = read(static_cast<std::int64_t>(r));
        float value = c.fill;
        const bool missing = !read_value;
        if (missing) {
            if (!allow_new_missing) {
                return missing_value(*c.column, row_numbers[r]);
            }
        } else {
            value = *read_value;
            if (!std::isfinite(value)) {
                return fail(
                    "column " + quoted_name(c.column->name) +
                    " contains a non-finite numeric value: " + row_holds(row_numbers[r], value));
            }
        }
        if (single_value) {
            out.data[r * out.width + c.offset] = value;
        } else if (!no_features) {
            write_features(c, value, missing, out.data + r * out.width);
        }
    }
    return {};
}

// The rows [begin, end) of a matrix whose columns are each one value feature, converted
// straight into their rows (output column c is input column c). A column with a value that
// is missing, not finite or beyond the float range is flagged in `exact` instead, for
// fill_rows to write with its rules and messages.
template <class T>
void convert_rows(const MatrixView<T>& matrix, std::size_t begin, std::size_t end, Output out,
                  std::span<std::uint8_t> exact) {
    constexpr T largest = std::numeric_limits<float>::max();
    const std::size_t cols = matrix.cols;
    auto convert = [&](T value, std::uint8_t& flag, float& to) {
        // The comparison is false for NaN; nothing outside the float range is converted.
        const bool fits = std::fabs(value) <= largest;
        flag |= static_cast<std::uint8_t>(!fits);
        to = static_cast<float>(fits ? value : T{0});
    };
    if (matrix.col_stride == 1) {
        std::ranges::fill(exact, std::uint8_t{0});
        for (std::size_t r = begin; r < end; ++r) {
            const T* in = matrix.data + static_cast<std::ptrdiff_t>(r) * matrix.row_stride;
            float* to = out.data + r * out.width;
            for (std::size_t c = 0; c < cols; ++c) {
                convert(in[c], exact[c], to[c]);
            }
        }
        return;
    }
    for (std::size_t c = 0; c < cols; ++c) {
        const T* in = matrix.data + static_cast<std::ptrdiff_t>(c) * matrix.col_stride;
        std::uint8_t flag = 0;
        for (std::size_t r = begin; r < end; ++r) {
            convert(in[static_cast<std::ptrdiff_t>(r) * matrix.row_stride], flag,
                    out.data[r * out.width + c]);
        }
        exact[c] = flag;
    }
}

// Each column's readers are made by `reader(k)`. `convert(begin, end, out, exact)` may write
// whole columns of a chunk first, flagging in `exact` those that fill_rows must write.
Result<FloatMatrix> transform_columns(const Encoder& encoder, std::size_t rows,
                                      RowNumbers row_numbers, auto&& reader, auto&& convert) {
    std::vector<DirectColumn> columns;
    std::size_t width = 0;
    for (std::size_t k = 0; k < encoder.columns.size(); ++k) {
        const Column& column = encoder.columns[k];
        const auto& levels = std::get<values::Numeric>(column.values).levels;
        columns.push_back({reader(k), &column, width,
                           column.fill_value.value_or(levels.empty() ? 0.0f : levels.front())});
        width += column.features.size();
    }
    FloatMatrix matrix{std::vector<float>(rows * width), rows, width};
    const Output out{matrix.values.data(), width};
    const std::size_t chunks = rows == 0 ? 0 : (rows - 1) / direct_chunk_rows + 1;
    VLM_ASSIGN_OR_RETURN(
        std::vector<std::monostate> filled,
        ordered_map<std::monostate>(chunks, [&](std::size_t chunk) -> Result<std::monostate> {
            const std::size_t begin = chunk * direct_chunk_rows;
            const std::size_t end = std::min(rows, begin + direct_chunk_rows);
            std::vector<std::uint8_t> exact(columns.size(), 1);
            convert(begin, end, out, std::span(exact));
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (exact[k] == 0) {
                    continue;
                }
                const DirectColumn& column = columns[k];
                VLM_TRY(std::visit(
                    [&](const auto& read) {
                        return fill_rows(column, read, begin, end, out, encoder.allow_new_missing,
                                         row_numbers);
                    },
                    column.read));
            }
            return std::monostate{};
        }));
    return matrix;
}

// True when every marker is the empty text marker and every logical column is input column
// k as read, numeric and without training missing values.
bool direct_columns(const Encoder& encoder, std::size_t n_inputs,
                    std::span<const SavedValue> markers) {
    for (const SavedValue& marker : markers) {
        if (marker.kind != 5 || !marker.text.empty()) {
            return false;
        }
    }
    if (encoder.inputs.size() != n_inputs || encoder.columns.size() != n_inputs ||
        markers.size() != n_inputs) {
        return false;
    }
    for (std::size_t k = 0; k < n_inputs; ++k) {
        const auto* direct = std::get_if<input::Direct>(&encoder.inputs[k]);
        const Column& column = encoder.columns[k];
        if (direct == nullptr || direct->input != k || !is_numeric(column) || column.has_missing) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool direct_conditions(const Encoder& encoder, const arrow::RecordBatch& batch,
                       std::span<const SavedValue> markers) {
    const auto n_arrays = static_cast<std::size_t>(batch.num_columns());
    if (!direct_columns(encoder, n_arrays, markers)) {
        return false;
    }
    for (std::size_t k = 0; k < n_arrays; ++k) {
        if (!direct_type(batch.column(static_cast<int>(k))->type_id())) {
            return false;
        }
    }
    return true;
}

Result<FloatMatrix> transform_direct(const Encoder& encoder, const arrow::RecordBatch& batch,
                                     std::span<const SavedValue> markers, RowNumbers row_numbers) {
    return transform_columns(
        encoder, static_cast<std::size_t>(batch.num_rows()), row_numbers,
        [&](std::size_t k) {
            return *number_reader(*batch.column(static_cast<int>(k)), markers[k]);
        },
        [](std::size_t, std::size_t, Output, std::span<std::uint8_t>) {});
}

bool Encoder::reads_matrix(std::size_t cols, std::span<const SavedValue> markers) const {
    return direct_columns(*this, cols, markers);
}

Result<FloatMatrix> Encoder::transform_matrix(const NumberMatrix& matrix,
                                              std::span<const SavedValue> markers,
                                              RowNumbers row_numbers) const {
    const std::size_t cols = std::visit([](const auto& view) { return view.cols; }, matrix);
    if (!reads_matrix(cols, markers)) {
        return fail("the encoder cannot read this matrix in place");
    }
    const std::size_t rows = std::visit([](const auto& view) { return view.rows; }, matrix);
    // Almost every column of a plain numeric matrix is one value feature: its values are
    // converted row by row, and only a chunk's column with a missing or non-finite value is
    // read through its reader.
    const bool one_value_each = std::ranges::all_of(columns, [](const Column& column) {
        return column.features.size() == 1 &&
               std::holds_alternative<feature::Value>(column.features[0]);
    });
    return transform_columns(
        *this, rows, row_numbers,
        [&](std::size_t k) { return matrix_column_reader(matrix, k, markers[k]); },
        [&](std::size_t begin, std::size_t end, Output out, std::span<std::uint8_t> exact) {
            if (one_value_each) {
                std::visit([&](const auto& view) { convert_rows(view, begin, end, out, exact); },
                           matrix);
            }
        });
}

}  // namespace velmoraine
