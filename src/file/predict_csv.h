// CSV file prediction: the input is read record by record into batches of at most
// `batch_size` rows of text, each batch is encoded, predicted and written, in input order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/record_batch.h>

#include "common/error.h"
#include "model/saved_model.h"

namespace velmoraine {

// The texts of one column of a batch, as read: Arrow Utf8 layout (bytes and offsets).
struct ColumnText {
    std::vector<char> bytes;
    std::vector<std::int32_t> offsets{0};

    [[nodiscard]] std::size_t rows() const { return offsets.size() - 1; }
    void clear() {
        bytes.clear();
        offsets.resize(1);
    }
};

// A record batch of one non-nullable Utf8 column per name, holding the texts exactly as read
// (an empty field is the empty text). The batch borrows the columns' memory.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> prediction_columns(
    std::span<const std::string> names, std::span<const ColumnText> columns);

// Predicts the CSV file `input` into the CSV file `output`.
[[nodiscard]] Status predict_csv(const SavedModel& model, std::string_view input,
                                 std::string_view output, std::uint64_t batch_size, bool proba);

}  // namespace velmoraine
