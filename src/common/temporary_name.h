// Names of temporary files and directories.
#pragma once

#include <string>

namespace velmoraine {

// ".tmp" and six random letters or digits, from a fresh seed: ".tmpq3ZxA0".
[[nodiscard]] std::string temporary_name();

}  // namespace velmoraine
