#include "file/nan_as_missing.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>

namespace velmoraine {
namespace {

// The column with its NaN values as nulls, or null when it holds none. The new validity
// bitmap is laid out for the array's own offset, so the data buffers are shared unchanged.
template <class ArrayType>
arrow::Result<std::shared_ptr<arrow::Array>> without_nan(const ArrayType& array) {
    const std::int64_t length = array.length();
    std::int64_t nan = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        nan += array.IsValid(i) && std::isnan(array.Value(i)) ? 1 : 0;
    }
    if (nan == 0) {
        return std::shared_ptr<arrow::Array>();
    }
    const std::int64_t offset = array.offset();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                          arrow::AllocateEmptyBitmap(offset + length));
    std::int64_t nulls = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        const bool present = array.IsValid(i) && !std::isnan(array.Value(i));
        nulls += present ? 0 : 1;
        arrow::bit_util::SetBitTo(validity->mutable_data(), offset + i, present);
    }
    std::shared_ptr<arrow::ArrayData> data = array.data()->Copy();
    data->buffers[0] = std::move(validity);
    data->null_count = nulls;
    return arrow::MakeArray(data);
}

arrow::Result<std::shared_ptr<arrow::Array>> column_without_nan(const arrow::Array& column) {
    switch (column.type_id()) {
        case arrow::Type::FLOAT:
            return without_nan(static_cast<const arrow::FloatArray&>(column));
        case arrow::Type::DOUBLE:
            return without_nan(static_cast<const arrow::DoubleArray&>(column));
        default:
            return std::shared_ptr<arrow::Array>();
    }
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> nan_as_missing(
    const std::shared_ptr<arrow::RecordBatch>& batch) {
    std::vector<std::shared_ptr<arrow::Array>> columns = batch->columns();
    std::shared_ptr<arrow::Schema> schema = batch->schema();
    bool changed = false;
    for (int i = 0; i < batch->num_columns(); ++i) {
        arrow::Result<std::shared_ptr<arrow::Array>> replaced = column_without_nan(*columns[i]);
        if (!replaced.ok()) {
            return fail("could not read Arrow batch: " + replaced.status().message());
        }
        if (*replaced == nullptr) {
            continue;
        }
        columns[i] = std::move(*replaced);
        if (!schema->field(i)->nullable()) {
            arrow::Result<std::shared_ptr<arrow::Schema>> nullable =
                schema->SetField(i, schema->field(i)->WithNullable(true));
            if (!nullable.ok()) {
                return fail("could not read Arrow batch: " + nullable.status().message());
            }
            schema = std::move(*nullable);
        }
        changed = true;
    }
    if (!changed) {
        return batch;
    }
    return arrow::RecordBatch::Make(std::move(schema), batch->num_rows(), std::move(columns));
}

}  // namespace velmoraine
