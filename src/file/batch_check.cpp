#include "file/batch_check.h"

#include <algorithm>

#include <arrow/array.h>
#include <arrow/type.h>

#include "common/quote.h"
#include "file/arrow_status.h"

namespace velmoraine {

std::string batch_at(std::uint64_t rows_before) {
    return "the record batch from row " + std::to_string(rows_before);
}

Status check_batch(const arrow::RecordBatch& batch, std::uint64_t first_row) {
    // Each column on its own first, so that a fault is named by its column; then what the
    // columns must share with the batch's schema and row count.
    const auto rows = static_cast<std::uint64_t>(batch.num_rows());
    const int named = std::min(batch.num_columns(), batch.schema()->num_fields());
    for (int i = 0; i < named; ++i) {
        if (const arrow::Status valid = batch.column(i)->ValidateFull(); !valid.ok()) {
            const std::string where = rows == 0 ? batch_at(first_row)
                                                : "the record batch of rows " +
                                                      std::to_string(first_row) + " to " +
                                                      std::to_string(first_row + rows - 1);
            return arrow_failure(
                "column " + quoted_name(batch.schema()->field(i)->name()) + " of " + where, valid);
        }
    }
    if (const arrow::Status valid = batch.Validate(); !valid.ok()) {
        return arrow_failure(batch_at(first_row), valid);
    }
    return {};
}

}  // namespace velmoraine
