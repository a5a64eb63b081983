// Strict UTF-8: the only text form a model file holds.
#pragma once

#include <string_view>

namespace velmoraine {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF, no truncated sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace velmoraine
