// How messages number the rows the encoder reads: as their places in a larger whole (a slice
// of a batch, one batch of a file) counted from the number of the first, or one number per
// row, as a CSV file numbers its records by the lines they begin on when a quoted field holds
// line ends.
//
//   RowNumbers(4096)[3]           4099
//   RowNumbers(4096).from(3)[0]   4099
//   RowNumbers(lines)[1]          lines[1]
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmoraine {

class RowNumbers {
public:
    // Rows numbered `first`, `first` + 1, and on: a row count converts, as the number of the
    // first row.
    RowNumbers(std::uint64_t first = 0) : first_(first) {}

    // Row r numbered numbers[r]; the numbers must outlive every use of this.
    explicit RowNumbers(std::span<const std::uint64_t> numbers)
        : first_(numbers.empty() ? 0 : numbers.front()), numbers_(numbers) {}

    // The number of row `row`.
    [[nodiscard]] std::uint64_t operator[](std::size_t row) const {
        return numbers_.empty() ? first_ + row : numbers_[row];
    }

    // The numbers of the rows from `row` on, for a slice that begins there.
    [[nodiscard]] RowNumbers from(std::size_t row) const {
        if (numbers_.empty()) {
            return RowNumbers(first_ + row);
        }
        return RowNumbers(numbers_.subspan(std::min(row, numbers_.size())));
    }

private:
    std::uint64_t first_ = 0;
    std::span<const std::uint64_t> numbers_;  // empty: consecutive from first_
};

}  // namespace velmoraine
