#include "tree/sample_copy.h"

#include <algorithm>
#include <numeric>

namespace velmoraine {

bool sample_copy_pays(std::size_t n_rows, std::size_t sample_rows, std::size_t n_features) {
    return sample_rows != 0 && n_features != 0 && sample_rows <= n_rows / 2 &&
           sample_rows <= max_sample_copy_bytes / sizeof(std::uint32_t) / n_features;
}

SampleCodes copy_sample_codes(const MatrixView<std::uint32_t>& codes,
                              std::span<const std::uint32_t> rows) {
    const std::size_t n_features = codes.cols;
    SampleCodes copy;
    copy.values.resize(rows.size() * n_features);
    std::uint32_t* out = copy.values.data();
    if (codes.col_stride == 1) {
        for (const std::uint32_t row : rows) {
            const std::uint32_t* in =
                codes.data + static_cast<std::ptrdiff_t>(row) * codes.row_stride;
            out = std::copy(in, in + n_features, out);
        }
    } else {
        // Column after column: each pass reads one column of the source at the sampled rows.
        for (std::size_t f = 0; f < n_features; ++f) {
            const std::uint32_t* column =
                codes.data + static_cast<std::ptrdiff_t>(f) * codes.col_stride;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                out[i * n_features + f] =
                    column[static_cast<std::ptrdiff_t>(rows[i]) * codes.row_stride];
            }
        }
    }
    copy.view = row_major_view(copy.values.data(), rows.size(), n_features);
    return copy;
}

void number_sample_rows(std::span<std::uint32_t> rows) {
    std::iota(rows.begin(), rows.end(), std::uint32_t{0});
}

}  // namespace velmoraine
