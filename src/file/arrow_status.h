// Arrow's failures as this library's. A failed call to the operating system (an open, a
// read, a write) leaves its error number in the status's detail: it becomes a system failure
// of that number, described as the system describes it; any other status keeps Arrow's
// message.
//
//   IOError "Error writing bytes to file ([errno 28] ...)"  ->  "No space left on device", 28
//   Invalid "Not an Arrow file"                              ->  "Not an Arrow file"
#pragma once

#include <string>
#include <string_view>

#include <arrow/status.h>

#include "common/error.h"

namespace velmoraine {

// The error of a failed `status`.
[[nodiscard]] ForestError arrow_error(const arrow::Status& status);

// A library's complaint as part of a message, on one line: trailing white space dropped,
// line ends and tabs as spaces, other control bytes as \xNN (a Parquet footer's complaint
// may hold the raw byte it did not expect).
[[nodiscard]] std::string complaint_text(std::string_view text);

// The failure of `status` with `context` and ": " before its message.
[[nodiscard]] std::unexpected<ForestError> arrow_failure(std::string_view context,
                                                         const arrow::Status& status);

// The failure of a system call that set `error` (errno), with `context` and ": " before the
// system's description of it.
[[nodiscard]] std::unexpected<ForestError> system_failure(std::string_view context, int error);

}  // namespace velmoraine
