// A streaming CSV reader: comma separator, fields optionally enclosed in double quotes with
// inner quotes doubled, records ended by LF, CRLF or CR outside quotes (the last one may end
// at the end of the file). The first record is the header; every later record must have as
// many fields. A blank line is a record of one empty field: a data record in a file of one
// column, refused in a wider one (a line end just before the end of the file ends the last
// record and starts none). A UTF-8 byte order mark at the start is skipped, and every record
// must be well-formed UTF-8 (which, line ends being ASCII, is the whole input). A field may
// hold at most max_field_size bytes, so that a runaway quote or field fails at that size
// instead of buffering the whole file.
//
// Strict where the rules are: a double quote inside an unquoted field, or anything but a
// comma or a line end after a closing quote, is an error, as is a quote left open at the end.
// Messages name a record by the line of the file it begins on, the header's being line 1.
//
//   name,"say ""hi""",x     ->  name | say "hi" | x
//   1,"a,b",                ->  1 | a,b | (empty)
//
// The input is read in blocks into one buffer. Reading is two steps: a quick serial scan
// finds where records end (only quotes and line ends matter there), then the records are
// split into fields in place, in parallel for a batch. A record's fields are views into the
// buffer; the buffer grows only to hold one batch's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/parallel.h"

namespace velmoraine {

// The texts of one column of a batch, as read: Arrow Utf8 layout (bytes and offsets).
struct ColumnText {
    std::vector<char> bytes;
    std::vector<std::int32_t> offsets{0};

    [[nodiscard]] std::size_t rows() const { return offsets.size() - 1; }
    void clear() {
        bytes.clear();
        offsets.resize(1);
    }
};

class CsvReader {
public:
    static constexpr std::size_t default_block = std::size_t{1} << 20;
    // A batch's records hold at most this much text, so that no column of it outgrows the
    // 32-bit offsets of an Arrow Utf8 array.
    static constexpr std::size_t max_batch_bytes = 0x7FFFFFFF;
    // The largest field, in bytes as written between its quotes (a doubled quote counts two).
    static constexpr std::size_t max_field_size = std::size_t{64} << 20;

    // Opens `path` and reads its header record. Failures of the open (a directory is refused
    // as the system refuses to read one) carry the operating system's description alone
    // (stage open); failures of the header say what is wrong with it (stage header). A failed
    // system call's error number is kept.
    enum class Stage { open, header };
    struct OpenError {
        Stage stage;
        ForestError error;
    };
    [[nodiscard]] static std::expected<CsvReader, OpenError> open(
        std::string_view path, std::size_t block = default_block,
        std::size_t max_field = max_field_size);

    CsvReader(CsvReader&& other) noexcept;
    CsvReader& operator=(CsvReader&&) = delete;
    ~CsvReader();

    // The header's fields.
    [[nodiscard]] const std::vector<std::string>& header() const { return header_; }

    // Reads the next data record into `fields` (as many as the header has); false at the end
    // of the input. The views stay valid until the next call.
    [[nodiscard]] Result<bool> next(std::vector<std::string_view>& fields);

    // Reads up to `max_rows` data records (at least one unless the input is at its end) and
    // puts, for each k, the field at positions[k] of every record into columns[k], which are
    // emptied first. Gives the number of records read; a failure is that of the first faulty
    // record, as next would report it.
    [[nodiscard]] Result<std::size_t> read_batch(std::size_t max_rows,
                                                 std::span<const std::size_t> positions,
                                                 std::span<ColumnText> columns);

    // Reads up to `max_rows` data records, as read_batch does, and hands their fields over as
    // they are split: prepare(pieces, rows) once, then record(piece, row, fields) for every
    // record, row counted within the batch. The records are split in parallel, in pieces of
    // consecutive rows, each piece's records in order; a piece stops at its first faulty
    // record. The fields are views valid during the call.
    template <class Prepare, class Record>
    [[nodiscard]] Result<std::size_t> split_batch(std::size_t max_rows, Prepare&& prepare,
                                                  Record&& record);

    // Data records read so far.
    [[nodiscard]] std::uint64_t rows() const { return rows_; }

    // The line of the file (the header's first is line 1) that the first record of the last
    // batch begins on.
    [[nodiscard]] std::uint64_t batch_line() const { return batch_line_; }

    // The line each record of the last batch begins on, when a quoted field of one of them
    // holds a line end; empty when its records are consecutive lines from batch_line().
    [[nodiscard]] std::span<const std::uint64_t> batch_lines() const { return batch_lines_; }

    // File offset of the first byte not yet consumed: the end of the records read so far.
    [[nodiscard]] std::uint64_t offset() const { return consumed_ + begin_; }

    // The file's size when opened, 0 when it is not a regular file (a pipe).
    [[nodiscard]] std::uint64_t size() const { return size_; }

private:
    // A record's bytes, from its first byte to its line end, as offsets from begin_.
    struct Span {
        std::size_t begin;
        std::size_t end;
        bool quoted;  // holds a double quote: only then are fields split one byte at a time
    };

    CsvReader(int fd, std::size_t block, std::size_t max_field);

    [[nodiscard]] Status scan(std::size_t max_rows);
    [[nodiscard]] std::size_t piece_rows() const;
    [[nodiscard]] std::uint64_t piece_line_ends(std::size_t first, std::size_t last) const;
    // Reports the first fault of the pieces, else that of the scan; else moves past the batch.
    [[nodiscard]] Status finish_batch(std::span<const std::optional<std::string>> faults,
                                      std::span<const std::uint64_t> line_ends,
                                      const Status& scanned);
    [[nodiscard]] Status refill();
    [[nodiscard]] Status skip_byte_order_mark();
    [[nodiscard]] Status split(const Span& span, std::vector<std::string_view>& fields,
                               std::vector<std::size_t>& doubled);
    [[nodiscard]] Status split_plain(const char* b, std::size_t p, std::size_t end,
                                     std::vector<std::string_view>& fields) const;
    [[nodiscard]] Status check_field_count(const Span& span,
                                           std::span<const std::string_view> fields) const;
    [[nodiscard]] Status check_open_record(std::size_t start, std::size_t end) const;
    // "the header", or "line " and the line the record begins on.
    [[nodiscard]] std::string where(const Span& span) const;
    // Notes the lines the batch's records begin on, before line_ moves past them.
    void note_batch_lines(std::span<const std::uint64_t> line_ends);
    // The line number of the byte at `position` (from begin_) among the unconsumed bytes.
    [[nodiscard]] std::uint64_t line_at(std::size_t position) const;
    [[nodiscard]] std::string too_long(std::size_t field_begin) const;

    int fd_ = -1;
    std::size_t block_ = 0;
    std::size_t max_field_ = max_field_size;
    std::unique_ptr<char[]> buffer_;  // capacity_ + 1 bytes: room for a sentinel
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;       // first byte not yet consumed
    std::size_t filled_ = 0;      // end of the bytes read
    std::uint64_t consumed_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    std::vector<Span> spans_;  // the records of the last scan
    // Per piece of a batch, its column texts: kept from batch to batch, so that their memory
    // is written again rather than allocated anew.
    std::vector<std::vector<ColumnText>> pieces_;
    std::size_t scan_end_ = 0;  // where the record after them begins, from begin_
    std::vector<std::string> header_;
    std::uint64_t rows_ = 0;
    std::uint64_t line_ = 1;  // the line number of the record at begin_
    std::uint64_t batch_line_ = 1;
    std::vector<std::uint64_t> batch_lines_;
    std::uint64_t size_ = 0;
    bool in_header_ = true;
};

template <class Prepare, class Record>
Result<std::size_t> CsvReader::split_batch(std::size_t max_rows, Prepare&& prepare,
                                           Record&& record) {
    const Status scanned = scan(max_rows);
    const std::size_t n = spans_.size();
    buffer_[filled_] = '\0';  // the field scan's sentinel (room for it is kept)
    const std::size_t size = piece_rows();
    const std::size_t pieces = n == 0 ? 0 : (n - 1) / size + 1;
    prepare(pieces, n);
    std::vector<std::optional<std::string>> faults(pieces);  // each piece's first fault
    std::vector<std::uint64_t> line_ends(pieces);
    parallel_chunks(n, size, [&](std::size_t k, std::size_t first, std::size_t last) {
        std::vector<std::string_view> fields;
        std::vector<std::size_t> doubled;
        for (std::size_t r = first; r < last; ++r) {
            const Status split_ok = split(spans_[r], fields, doubled);
            if (!split_ok) {
                faults[k] = split_ok.error().message;
                return;
            }
            record(k, r, std::span<const std::string_view>(fields));
        }
        line_ends[k] = piece_line_ends(first, last);
    });
    VLM_TRY(finish_batch(faults, line_ends, scanned));
    return n;
}

}  // namespace velmoraine
