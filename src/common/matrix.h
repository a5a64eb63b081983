// Read-only strided views over matrices and contiguous vectors owned elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmoraine {

// A rows-by-columns matrix read through element strides (any memory order, negative allowed).
template <class T>
struct MatrixView {
    const T* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;  // in elements
    std::ptrdiff_t col_stride = 0;  // in elements

    [[nodiscard]] const T& operator()(std::size_t row, std::size_t col) const {
        return data[static_cast<std::ptrdiff_t>(row) * row_stride +
                    static_cast<std::ptrdiff_t>(col) * col_stride];
    }

    // True when rows are contiguous and follow each other (C order).
    [[nodiscard]] bool row_major() const {
        return col_stride == 1 && (rows <= 1 || row_stride == static_cast<std::ptrdiff_t>(cols));
    }
};

// A dense row-major view over a contiguous buffer.
template <class T>
[[nodiscard]] MatrixView<T> row_major_view(const T* data, std::size_t rows, std::size_t cols) {
    return MatrixView<T>{data, rows, cols, static_cast<std::ptrdiff_t>(cols), 1};
}

}  // namespace velmoraine
