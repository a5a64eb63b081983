// Where this process's libraries are, as the standalone predictor's build needs them.
#pragma once

#include <string>

namespace velmoraine {

// The path of the libarrow.so.NNNN loaded into this process, empty when none is.
[[nodiscard]] std::string loaded_arrow_library();

// The installed CMake package of this library: the "cmake" directory beside the binary
// (the Python extension module, in the package directory) that holds this code, when that
// directory has the package configuration; else empty.
[[nodiscard]] std::string installed_package_config_dir();

}  // namespace velmoraine
