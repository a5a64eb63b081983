// Strict UTF-8: the only text form a model file holds.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmoraine {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF, no truncated sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Length of the longest prefix of `text` made of well-formed sequences. `cut_off` tells
// whether what follows it is a well-formed sequence's beginning that `text` ends inside,
// so that a stream read in blocks can check the rest once the next block is in.
[[nodiscard]] std::size_t well_formed_prefix(std::string_view text, bool& cut_off);

}  // namespace velmoraine
