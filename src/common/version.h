// The library's version, one value for the whole build: CMake's project version, written
// into the generated build_info.cpp (cmake/velmoraine.cmake).
#pragma once

#include <string_view>

namespace velmoraine {

// The library's version, "0.1.1" for example: the module's __version__ and the writer's
// version in every model file.
[[nodiscard]] std::string_view library_version();

}  // namespace velmoraine
