// The format of a prediction's input and output files, told by their names' extensions as
// Python's os.path.splitext tells them: the extension is the file name's last "." and what
// follows, unless only dots come before it (".arrow" and "..arrow" have none). Case does not
// matter: "out.CSV" is CSV.
#pragma once

#include <string_view>

#include "common/error.h"

namespace velmoraine {

enum class FileFormat { csv, arrow, parquet };

// The extension of the file name at the end of `path`, with its dot; empty when it has none.
[[nodiscard]] std::string_view file_extension(std::string_view path);

// An input's format: Arrow IPC for .arrow and .feather, Parquet for .parquet, and CSV for
// any other extension or none.
[[nodiscard]] FileFormat input_format(std::string_view path);

// An output's format: CSV for .csv, .txt or no extension, Arrow IPC for .arrow and .feather,
// Parquet for .parquet. Fails for any other extension: "cannot write a .json file: the
// output's extension must be one of .csv, .txt, .arrow, .feather, .parquet (or none, for
// CSV)".
[[nodiscard]] Result<FileFormat> output_format(std::string_view path);

}  // namespace velmoraine
