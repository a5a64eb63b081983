// A float or double matrix that the encoder reads in place, column by column, through its
// element strides (a NumPy matrix in any memory order).
#pragma once

#include <variant>

#include "common/matrix.h"

namespace velmoraine {

using NumberMatrix = std::variant<MatrixView<float>, MatrixView<double>>;

}  // namespace velmoraine
