// Facts fixed when the library was built (written by CMake into build_info.cpp).
#pragma once

#include <string_view>

#include "common/version.h"

namespace velmoraine {

// The absolute source directory the library was built from.
[[nodiscard]] std::string_view library_source_dir();

// The C++ standard the library's headers need, as CMake numbers it: "23".
[[nodiscard]] std::string_view library_cxx_standard();

}  // namespace velmoraine
