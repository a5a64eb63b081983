#include "split/rows.h"

#include <algorithm>
#include <utility>

namespace velmoraine {

std::size_t evaluation_start(std::size_t start, std::size_t count, std::size_t window, Rng& rng) {
    if (count == window) {
        return start;
    }
    return start + static_cast<std::size_t>(rng.below(count - window + 1));
}

namespace {

void insertion_sort(RankedRow* first, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const RankedRow item = first[i];
        std::size_t j = i;
        while (j > 0 && item.code < first[j - 1].code) {
            first[j] = first[j - 1];
            --j;
        }
        first[j] = item;
    }
}

}  // namespace

void ranked_rows(const MatrixView<std::uint32_t>& codes, std::span<const std::uint32_t> rows,
                 std::size_t start, std::size_t count, std::size_t feature,
                 std::vector<RankedRow>& out) {
    out.resize(count);
    const std::uint32_t* column =
        codes.data + static_cast<std::ptrdiff_t>(feature) * codes.col_stride;
    const std::uint32_t* run = rows.data() + start;
    RankedRow* ranked = out.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t row = run[i];
        ranked[i] = RankedRow{row, column[static_cast<std::ptrdiff_t>(row) * codes.row_stride]};
    }
    if (count <= insertion_sort_limit) {
        insertion_sort(ranked, count);
    } else {
        std::sort(ranked, ranked + count,
                  [](const RankedRow& a, const RankedRow& b) { return a.code < b.code; });
    }
}

std::size_t partition(const MatrixView<std::uint32_t>& codes, std::span<std::uint32_t> rows,
                      std::size_t start, std::size_t count, std::size_t feature,
                      std::uint32_t threshold, SplitKind kind) {
    const std::uint32_t* column =
        codes.data + static_cast<std::ptrdiff_t>(feature) * codes.col_stride;
    const std::ptrdiff_t stride = codes.row_stride;
    std::uint32_t* run = rows.data();
    std::size_t i = start;
    std::size_t end = start + count;
    while (i < end) {
        const std::uint32_t code = column[static_cast<std::ptrdiff_t>(run[i]) * stride];
        if (goes_left(code, threshold, kind)) {
            ++i;
        } else {
            --end;
            std::swap(run[i], run[end]);
        }
    }
    return i - start;
}

}  // namespace velmoraine
