// A plain numeric column of many rows under a bound on its levels, fitted straight from its
// Arrow array: a pass over the rows checks them (finite, whole, missing, the largest key),
// an evenly spaced sample decides the levels, and each row's code is computed where the
// training matrix is written instead of being kept per column and copied. A column whose
// sample is all present and has more distinct values than levels may skip the checking pass:
// the pass that writes its codes checks the rows instead, and the fit holds when it finds
// them all present and finite (else the caller fits again with the checking pass), which
// saves reading a large table once more. The result is the one that reading the column into
// memory and fitting it gives (numeric_fit.h): same levels, codes, median and features.
//
// Example: 200,000 rows of distinct numbers under max_levels 4 get the bins of the sample's
// quartiles, the top bin closed by the column's largest value; a row's code is the number of
// bin tops below its key, and a missing row takes the median's code and a 1 in the missing
// indicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/saved_value.h"
#include "preprocessing/finish.h"
#include "preprocessing/number_reader.h"
#include "preprocessing/numeric_keys.h"

namespace velmoraine {

// How the rows of a column fitted straight from its array get their codes.
struct DirectCoder {
    std::shared_ptr<arrow::Array> array;  // what the reader reads, when it is an array
    AnyNumberReader reader;
    // A present row's code is the number of edges below its level key.
    std::shared_ptr<const std::vector<std::uint32_t>> edges;
    std::shared_ptr<const KeyIndex> index;
    std::uint32_t median_code = 0;  // a missing row's code
    // The rows were not checked before coding: the fit holds only if the rows' scan taken
    // while they are coded finds them all present and finite (settle_unscanned).
    bool unscanned = false;
};

// A column fitted straight from its array: its features carry cutoffs and no codes.
struct DirectFit {
    FittedColumn fitted;
    DirectCoder coder;
};

// The fit of a Boolean, integer or floating-point array with its marker (which must outlive
// the result), or nothing when the column is to be read into memory and fitted there: fewer
// present rows than bin_sample_rows (or at most that many in all), a value that is not
// finite (whose message that fit gives), a sample whose distinct values are not all the
// column holds, or another type.
[[nodiscard]] std::optional<DirectFit> fit_direct_numeric(
    std::string name, const std::shared_ptr<arrow::Array>& array, const SavedValue& marker,
    std::uint32_t max_levels, std::uint64_t max_dummy_cardinality);

// What one pass over a column's rows finds.
struct NumberScan {
    std::size_t present = 0;
    std::uint32_t largest_key = 0;
    bool missing = false;
    bool finite = true;
    bool integral = true;
};

// The scans of every column of a matrix (one marker each) in one pass over its rows, which
// reads a row-major matrix in its memory order rather than once per column.
[[nodiscard]] std::vector<NumberScan> scan_matrix(const NumberMatrix& matrix,
                                                  std::span<const SavedValue> markers);

// The same fit of the `rows` rows that `reader` reads (whose data must outlive the result);
// `known`, when given, is the scan of those rows, which is then not made again. Without it,
// `scan_while_coding` lets the fit skip the scan where its sample allows (an unscanned coder).
[[nodiscard]] std::optional<DirectFit> fit_direct_numbers(
    std::string name, const AnyNumberReader& reader, std::size_t rows, std::uint32_t max_levels,
    std::uint64_t max_dummy_cardinality, const NumberScan* known = nullptr,
    bool scan_while_coding = false);

// The codes (missing rows: the median's) and missing flags of rows [begin, end); for an
// unscanned coder, also the scan of those rows, added to `scan`.
void code_rows(const DirectCoder& coder, std::size_t begin, std::size_t end,
               std::span<std::uint32_t> codes, std::span<std::uint8_t> missing, NumberScan& scan);

// Completes the fit of an unscanned column from the scan of all its rows: true, with its
// `integral` flag and top level set, when the rows are all present and finite, as its sample
// supposed; false when the column must be fitted again after a checking pass.
[[nodiscard]] bool settle_unscanned(FittedColumn& fitted, const NumberScan& scan);

// One fitted logical column and, for one fitted straight from its array, its coder.
struct ColumnFit {
    FittedColumn fitted;
    std::optional<DirectCoder> coder;
};

// Writes the row-major matrix of `rows` by every column's features in order into `out`: a feature's
// codes where it holds them, else from its column's coder (one entry per column) (the value, a
// dummy's 0 or 1, the missing flag). Returns, per column, the scan of its rows when its coder
// is unscanned (an empty scan for the others).
std::vector<NumberScan> write_training_matrix(std::span<const FittedColumn> columns,
                                              std::span<const std::optional<DirectCoder>> coders,
                                              std::size_t rows, std::span<std::uint32_t> out);

}  // namespace velmoraine
