// The direct path of the transform: plain numeric arrays read once, straight into the
// output rows. Each task owns a range of rows and walks the columns over it, so that a
// column's type is looked at once per range, not once per value.
#include <cmath>
#include <variant>

#include <arrow/api.h>

#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/arrow_read.h"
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

// One logical column of the direct path and where its features go in a row.
struct DirectColumn {
    const arrow::Array* array;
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

template <class ArrayType, class Convert>
Status fill_rows(const DirectColumn& c, std::size_t begin, std::size_t end, Output out,
                 bool allow_new_missing, std::size_t first_row, Convert&& convert) {
    const auto& array = static_cast<const ArrayType&>(*c.array);
    const bool has_nulls = array.null_count() != 0;
    // Almost every column is one Value feature: a store per value, no feature walk.
    const bool single_value = c.column->features.size() == 1 &&
                              std::holds_alternative<feature::Value>(c.column->features[0]);
    const bool no_features = c.column->features.empty();
    for (std::size_t r = begin; r < end; ++r) {
        const auto row = static_cast<std::int64_t>(r);
        float value = c.fill;
        const bool missing = has_nulls && array.IsNull(row);
        if (missing) {
            if (!allow_new_missing) {
                return missing_value(*c.column, first_row + r);
            }
        } else {
            value = convert(array, row);
            if (!std::isfinite(value)) {
                return fail(
                    "column " + quoted_name(c.column->name) +
                    " contains a non-finite numeric value: " + row_holds(first_row + r, value));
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

Status fill_column(const DirectColumn& c, std::size_t begin, std::size_t end, Output out,
                   bool allow_new_missing, std::size_t first_row) {
    // The conversions of arrow_column, so that both paths read a value alike.
    auto integral = [&]<class ArrayType>() {
        return fill_rows<ArrayType>(
            c, begin, end, out, allow_new_missing, first_row,
            [](const ArrayType& a, std::int64_t row) { return static_cast<float>(a.Value(row)); });
    };
    switch (c.array->type_id()) {
        case arrow::Type::BOOL:
            return fill_rows<arrow::BooleanArray>(
                c, begin, end, out, allow_new_missing, first_row,
                [](const arrow::BooleanArray& a, std::int64_t row) {
                    return a.Value(row) ? 1.0f : 0.0f;
                });
        case arrow::Type::INT8:
            return integral.template operator()<arrow::Int8Array>();
        case arrow::Type::INT16:
            return integral.template operator()<arrow::Int16Array>();
        case arrow::Type::INT32:
            return integral.template operator()<arrow::Int32Array>();
        case arrow::Type::INT64:
            return integral.template operator()<arrow::Int64Array>();
        case arrow::Type::UINT8:
            return integral.template operator()<arrow::UInt8Array>();
        case arrow::Type::UINT16:
            return integral.template operator()<arrow::UInt16Array>();
        case arrow::Type::UINT32:
            return integral.template operator()<arrow::UInt32Array>();
        case arrow::Type::UINT64:
            return integral.template operator()<arrow::UInt64Array>();
        case arrow::Type::FLOAT:
            return fill_rows<arrow::FloatArray>(
                c, begin, end, out, allow_new_missing, first_row,
                [](const arrow::FloatArray& a, std::int64_t row) { return a.Value(row); });
        default:
            return fill_rows<arrow::DoubleArray>(c, begin, end, out, allow_new_missing, first_row,
                                                 [](const arrow::DoubleArray& a, std::int64_t row) {
                                                     return nearest_float(a.Value(row));
                                                 });
    }
}

}  // namespace

bool direct_conditions(const Encoder& encoder, const arrow::RecordBatch& batch,
                       std::span<const SavedValue> markers) {
    for (const SavedValue& marker : markers) {
        if (marker.kind != 5 || !marker.text.empty()) {
            return false;
        }
    }
    const auto n_arrays = static_cast<std::size_t>(batch.num_columns());
    if (encoder.inputs.size() != n_arrays || encoder.columns.size() != n_arrays) {
        return false;
    }
    for (std::size_t k = 0; k < n_arrays; ++k) {
        const auto* direct = std::get_if<input::Direct>(&encoder.inputs[k]);
        const Column& column = encoder.columns[k];
        if (direct == nullptr || direct->input != k || !is_numeric(column) || column.has_missing ||
            !direct_type(batch.column(static_cast<int>(k))->type_id())) {
            return false;
        }
    }
    return true;
}

Result<FloatMatrix> transform_direct(const Encoder& encoder, const arrow::RecordBatch& batch,
                                     std::size_t first_row) {
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    std::vector<DirectColumn> columns;
    std::size_t width = 0;
    for (std::size_t k = 0; k < encoder.columns.size(); ++k) {
        const Column& column = encoder.columns[k];
        const auto& levels = std::get<values::Numeric>(column.values).levels;
        columns.push_back({batch.column(static_cast<int>(k)).get(), &column, width,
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
            for (const DirectColumn& column : columns) {
                VLM_TRY(fill_column(column, begin, end, out, encoder.allow_new_missing, first_row));
            }
            return std::monostate{};
        }));
    return matrix;
}

}  // namespace velmoraine
