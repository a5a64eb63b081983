// Paths written into the generated predictor project, so that any path survives: every byte
// comes back unchanged when the file is read, and none of them can end the string early or
// be read as the file's own syntax (a CMake variable reference, a statement).
#pragma once

#include <string>
#include <string_view>

namespace velmoraine {

enum class PathSyntax {
    // A CMake quoted argument: \\, \", \$, \t, \r and \n escaped, every other byte as it is
    // (CMake has no escape for other control bytes and reads any byte inside quotes).
    cmake,
    // A GNU assembler string for .incbin: printable ASCII as it is, except " and \, and
    // every other byte as a three-digit octal escape, so the text is pure printable ASCII.
    assembler,
};

// `path` in double quotes, escaped for `syntax`. Paths have no NUL byte.
[[nodiscard]] std::string escaped_path(std::string_view path, PathSyntax syntax);

}  // namespace velmoraine
