// Agreement between the Arrow C++ headers the library was built with and the libarrow
// loaded at run time.
#pragma once

#include "common/error.h"

namespace velmoraine {

// Fails when the loaded libarrow has another major version than the build's headers, which
// happens when pyarrow is upgraded past the version the package was built for.
[[nodiscard]] Status check_arrow_runtime();

}  // namespace velmoraine
