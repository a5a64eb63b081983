// Names inside messages: double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace velmoraine {

// `name` in double quotes; double quotes, backslashes and control characters are escaped
// (\", \\, \n, \r, \t, and \u00XX for the other control characters).
[[nodiscard]] std::string quoted_name(std::string_view name);

}  // namespace velmoraine
