// A streaming CSV reader: comma separator, fields optionally enclosed in double quotes with
// inner quotes doubled, records ended by LF, CRLF or CR outside quotes (the last one may end
// at the end of the file). The first record is the header; every later record must have as
// many fields. Blank lines are skipped, a UTF-8 byte order mark at the start is skipped, and
// the whole input must be well-formed UTF-8.
//
// Strict where the rules are: a double quote inside an unquoted field, or anything but a
// comma or a line end after a closing quote, is an error, as is a quote left open at the end.
//
//   name,"say ""hi""",x     ->  name | say "hi" | x
//   1,"a,b",                ->  1 | a,b | (empty)
//
// The input is read in blocks into one buffer; a record is parsed in place and its fields
// are views into the buffer, valid until the next call. The buffer grows only to hold a
// record longer than a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace velmoraine {

class CsvReader {
public:
    static constexpr std::size_t default_block = std::size_t{1} << 20;

    // Opens `path` and reads its header record. Failures of the open carry the operating
    // system's description alone (kind open); failures of the header read say what is wrong
    // with it (kind header).
    enum class Stage { open, header };
    struct OpenError {
        Stage stage;
        std::string message;
    };
    [[nodiscard]] static std::expected<CsvReader, OpenError> open(std::string_view path,
                                                                  std::size_t block = default_block);

    CsvReader(CsvReader&& other) noexcept;
    CsvReader& operator=(CsvReader&&) = delete;
    ~CsvReader();

    // The header's fields.
    [[nodiscard]] const std::vector<std::string>& header() const { return header_; }

    // Reads the next data record into `fields` (as many as the header has); false at the end
    // of the input. The views stay valid until the next call.
    [[nodiscard]] Result<bool> next(std::vector<std::string_view>& fields);

    // Data records read so far.
    [[nodiscard]] std::uint64_t rows() const { return rows_; }

private:
    CsvReader(int fd, std::size_t block);

    enum class Parse { record, end, more, error };
    [[nodiscard]] Parse parse(std::vector<std::string_view>& fields);
    [[nodiscard]] Status refill();
    [[nodiscard]] Result<bool> read_record(std::vector<std::string_view>& fields);
    [[nodiscard]] std::string where() const;
    [[nodiscard]] Result<bool> skip_byte_order_mark();

    int fd_ = -1;
    std::size_t block_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;    // first byte not yet consumed
    std::size_t checked_ = 0;  // end of the bytes known to be well-formed UTF-8
    std::size_t filled_ = 0;   // end of the bytes read
    std::uint64_t consumed_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    bool bad_text_ = false;  // the byte at checked_ is not well-formed UTF-8
    std::string error_;
    std::vector<std::size_t> doubled_;  // fields of the record holding doubled quotes
    std::vector<std::string> header_;
    std::uint64_t rows_ = 0;
    bool in_header_ = true;
};

}  // namespace velmoraine
