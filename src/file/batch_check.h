// The full check of a record batch read from a file, before anything reads its values: its
// columns' lengths and types against its schema, then each column's offsets, text and
// dictionary indices (Arrow's ValidateFull). A failure names the batch by its rows in the
// whole file and the faulty column by its name:
//
//   column "s" of the record batch of rows 4096 to 8191: Invalid UTF8 sequence at string index 7
#pragma once

#include <cstdint>
#include <string>

#include <arrow/record_batch.h>

#include "common/error.h"

namespace velmoraine {

// "the record batch from row 4096": where a failure to read the batch after `rows_before`
// rows of the file lies.
[[nodiscard]] std::string batch_at(std::uint64_t rows_before);

// Checks `batch`, the rows of the file from `first_row` on, in full.
[[nodiscard]] Status check_batch(const arrow::RecordBatch& batch, std::uint64_t first_row);

}  // namespace velmoraine
