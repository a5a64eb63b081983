// Date columns as read: per row the parsed date-time of a raw column under one format.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "preprocessing/date_parse.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// Per row the date of a Text column (a text that does not parse, or a missing text, gives
// no date); a Dictionary column's entries are parsed once each, and a code past the
// dictionary's end fails. A Numeric column fails. `name` names the column in messages.
[[nodiscard]] Result<std::vector<std::optional<DateTime>>> parse_dates(const RawColumn& column,
                                                                       std::string_view format,
                                                                       std::string_view name);

}  // namespace velmoraine
