// The external build tool, CMake: which program, its two commands, and running them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "compiled/project.h"

namespace velmoraine {

// The environment variable naming the build tool.
inline constexpr const char* build_tool_variable = "CMAKE";

// The value of CMAKE when it is set and not empty, else "cmake".
[[nodiscard]] std::string build_tool_program();

// The argument vectors (program first) that configure the project in `build_dir` for Release
// into its "build" directory, with status messages off, and then build it on every worker;
// with an `install_prefix`, a third one then installs it there.
[[nodiscard]] std::vector<std::vector<std::string>> build_commands(
    std::string_view program, std::string_view build_dir, const LibraryDependency& dependency,
    std::string_view install_prefix = {});

// Runs `command` (searched in PATH when it has no slash, never through a shell) in
// `directory`, with this process's environment and standard input, and waits for it. Its
// standard output and error are appended to the file `log` (created when absent), or are
// this process's own when `log` is empty. Fails when it cannot start or ends other than
// with status 0.
[[nodiscard]] Status run_build_command(const std::vector<std::string>& command,
                                       std::string_view directory, std::string_view log = {});

}  // namespace velmoraine
