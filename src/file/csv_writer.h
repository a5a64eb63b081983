// A buffered CSV writer: comma between fields, a line feed after every record. A field is
// quoted, with inner quotes doubled, only when it holds a comma, a double quote, a carriage
// return or a line feed; a record of one empty field is written "" so that it is not read
// back as a blank line.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace velmoraine {

// `field` as it appears in a record: quoted when it must be.
[[nodiscard]] std::string csv_field(std::string_view field);

// Appends one record per row of `values`, `per_row` values to a row, each as float_text.
void append_float_records(std::string& out, std::span<const float> values, std::size_t per_row);

class CsvWriter {
public:
    static constexpr std::size_t buffer_size = 8192;

    // Opens `path` for writing, creating or truncating it. Failures carry the operating
    // system's description alone.
    [[nodiscard]] static Result<CsvWriter> create(std::string_view path);

    // Writes to the open descriptor `fd`, which the writer closes when it is done.
    [[nodiscard]] static CsvWriter adopt(int fd) { return CsvWriter(fd); }

    CsvWriter(CsvWriter&& other) noexcept;
    CsvWriter& operator=(CsvWriter&&) = delete;
    // Writes out what is buffered (a failure is ignored) and closes the file.
    ~CsvWriter();

    // One record of plain fields, each quoted when it must be.
    [[nodiscard]] Status write_record(std::span<const std::string> fields);

    // Text already laid out as whole records (fields quoted, line feeds included).
    [[nodiscard]] Status write_raw(std::string_view text);

    // Writes out the buffer and closes the file; the writer is spent afterwards.
    [[nodiscard]] Status finish();

private:
    explicit CsvWriter(int fd);
    [[nodiscard]] Status flush();

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace velmoraine
