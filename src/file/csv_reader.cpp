#include "file/csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/parallel.h"
#include "model/utf8.h"

namespace velmoraine {
namespace {

// Bytes that end the scan of an unquoted field; a NUL is also the sentinel after the data.
constexpr std::array<bool, 256> field_stops = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {',', '\n', '\r', '"', '\0'}) {
        table[c] = true;
    }
    return table;
}();

constexpr std::uint64_t ones = 0x0101010101010101ULL;

// True when one of the eight bytes of `word` equals `byte`.
bool has_byte(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ones * byte);
    return ((x - ones) & ~x & (ones << 7)) != 0;
}

// Skips from p, 16 or 8 bytes at a time, past bytes that are no quote and no line end.
std::size_t skip_plain(const char* b, std::size_t p, std::size_t end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; p + 16 <= end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const __m128i hit = _mm_or_si128(
            _mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
            return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; p + 8 <= end; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, b + p, sizeof word);
        if (has_byte(word, '"') || has_byte(word, '\n') || has_byte(word, '\r')) {
            break;
        }
    }
    return p;
}

// The first line end outside quotes in [p, end), or end; `quoted` carries the quoting state
// over calls. Only quotes toggle it: a doubled quote leaves and re-enters at once.
std::size_t find_record_end(const char* b, std::size_t p, std::size_t end, bool& quoted,
                            bool& saw_quote) {
    for (;;) {
        if (quoted) {
            const void* hit = std::memchr(b + p, '"', end - p);
            if (hit == nullptr) {
                return end;
            }
            p = static_cast<std::size_t>(static_cast<const char*>(hit) - b) + 1;
            quoted = false;
            continue;
        }
        p = skip_plain(b, p, end);
        while (p < end && b[p] != '"' && b[p] != '\n' && b[p] != '\r') {
            ++p;
        }
        if (p == end || b[p] != '"') {
            return p;
        }
        quoted = true;
        saw_quote = true;
        ++p;
    }
}

// Line ends in [from, to): LF, CR LF and a lone CR count once each. b[to] must be readable
// (it is a byte of the buffer or the sentinel), so that a CR at the end sees what follows.
std::uint64_t count_line_ends(const char* b, std::size_t from, std::size_t to) {
    std::uint64_t n = 0;
    std::size_t p = from;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Each byte lane counts its line ends (a match is -1, subtracted), summed before a lane
    // can overflow: no population count, which without a target option is a library call.
    const __m128i zero = _mm_setzero_si128();
    const auto lanes_sum = [&](__m128i counts) {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    __m128i counts = zero;
    int steps = 0;
    for (; p + 16 <= to; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p + 1));
        const __m128i lone_cr = _mm_andnot_si128(_mm_cmpeq_epi8(after, lf), _mm_cmpeq_epi8(v, cr));
        counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, lf), lone_cr));
        if (++steps == 255) {
            n += lanes_sum(counts);
            counts = zero;
            steps = 0;
        }
    }
    n += lanes_sum(counts);
#endif
    for (; p < to; ++p) {
        n += b[p] == '\n' || (b[p] == '\r' && b[p + 1] != '\n') ? 1 : 0;
    }
    return n;
}

// Removes the second quote of every doubled pair in place; returns the new length.
std::size_t undouble(char* field, std::size_t length) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        field[out++] = field[i];
        if (field[i] == '"') {
            ++i;
        }
    }
    return out;
}

}  // namespace

CsvReader::CsvReader(int fd, std::size_t block, std::size_t max_field)
    : fd_(fd),
      block_(block == 0 ? 1 : block),
      max_field_(max_field),
      buffer_(new char[block_ + 1]),
      capacity_(block_) {}

CsvReader::CsvReader(CsvReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      block_(other.block_),
      max_field_(other.max_field_),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      filled_(other.filled_),
      consumed_(other.consumed_),
      eof_(other.eof_),
      spans_(std::move(other.spans_)),
      pieces_(std::move(other.pieces_)),
      scan_end_(other.scan_end_),
      header_(std::move(other.header_)),
      rows_(other.rows_),
      line_(other.line_),
      batch_line_(other.batch_line_),
      batch_lines_(std::move(other.batch_lines_)),
      size_(other.size_),
      in_header_(other.in_header_) {}

CsvReader::~CsvReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<CsvReader, CsvReader::OpenError> CsvReader::open(std::string_view path,
                                                               std::size_t block,
                                                               std::size_t max_field) {
    const std::string name(path);
    const auto system_error = [](int error) {
        return std::unexpected(OpenError{Stage::open, ForestError{std::strerror(error), error}});
    };
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return system_error(errno);
    }
    CsvReader reader(fd, block, max_field);
    struct stat status{};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        reader.size_ = static_cast<std::uint64_t>(status.st_size);
    } else if (S_ISDIR(status.st_mode)) {
        return system_error(EISDIR);
    }
    std::vector<std::string_view> fields;
    Result<bool> read = [&]() -> Result<bool> {
        VLM_TRY(reader.skip_byte_order_mark());
        return reader.next(fields);
    }();
    if (read && !*read) {
        read = fail("the file is empty");
    }
    if (!read) {
        return std::unexpected(OpenError{Stage::header, std::move(read).error()});
    }
    reader.header_.assign(fields.begin(), fields.end());
    reader.in_header_ = false;
    return reader;
}

Status CsvReader::skip_byte_order_mark() {
    static constexpr std::string_view mark = "\xEF\xBB\xBF";
    while (filled_ < mark.size() && !eof_) {
        VLM_TRY(refill());
    }
    if (std::string_view(buffer_.get(), filled_).starts_with(mark)) {
        begin_ = mark.size();
    }
    return {};
}

std::string CsvReader::where(const Span& span) const {
    return in_header_ ? std::string("the header") : "line " + std::to_string(line_at(span.begin));
}

std::uint64_t CsvReader::line_at(std::size_t position) const {
    return line_ + count_line_ends(buffer_.get() + begin_, 0, position);
}

std::string CsvReader::too_long(std::size_t field_begin) const {
    return "field at line " + std::to_string(line_at(field_begin)) +
           " exceeds the maximum field size of " + std::to_string(max_field_) + " bytes";
}

// The record being read, [start, end) from begin_, is longer than a field may be: fails when
// one of its fields already is, the open one included. Quotes count in the fields' lengths,
// so the limit holds for the text between them.
Status CsvReader::check_open_record(std::size_t start, std::size_t end) const {
    const char* b = buffer_.get() + begin_;
    std::size_t field = start;
    bool quoted = false;
    for (std::size_t p = start; p < end; ++p) {
        if (b[p] == '"') {
            quoted = !quoted;
        } else if (b[p] == ',' && !quoted) {
            if (p - field > max_field_ + 2) {
                return fail(too_long(field));
            }
            field = p + 1;
        }
    }
    if (end - field > max_field_ + 2) {
        return fail(too_long(field));
    }
    return {};
}

Status CsvReader::refill() {
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, filled_ - begin_);
        consumed_ += begin_;
        filled_ -= begin_;
        begin_ = 0;
    }
    if (filled_ == capacity_) {
        // The records of one batch, or one record, longer than the buffer: double it.
        auto larger = std::make_unique<char[]>(2 * capacity_ + 1);
        std::memcpy(larger.get(), buffer_.get(), filled_);
        buffer_ = std::move(larger);
        capacity_ *= 2;
    }
    ssize_t n = 0;
    do {
        n = ::read(fd_, buffer_.get() + filled_, capacity_ - filled_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return fail_system(errno, std::strerror(errno));
    }
    filled_ += static_cast<std::size_t>(n);
    eof_ = n == 0;
    return {};
}

Status CsvReader::scan(std::size_t max_rows) {
    spans_.clear();
    std::size_t p = begin_;
    std::size_t start = begin_;
    std::size_t check_at = max_field_ + 2;  // the open record's length that is checked next
    bool quoted = false;
    bool saw_quote = false;  // in the record being scanned
    Status status;
    while (spans_.size() < max_rows && (spans_.empty() || p - begin_ < max_batch_bytes)) {
        const char* b = buffer_.get();
        p = find_record_end(b, p, filled_, quoted, saw_quote);
        // A CR that ends the bytes read may be the first half of a CR LF.
        const bool split_line_end = p + 1 == filled_ && b[p] == '\r' && !eof_;
        if (p < filled_ && !split_line_end) {
            spans_.push_back({start - begin_, p - begin_, saw_quote});
            p += b[p] == '\r' && p + 1 < filled_ && b[p + 1] == '\n' ? 2 : 1;
            start = p;
            check_at = max_field_ + 2;
            saw_quote = false;
            continue;
        }
        if (eof_) {
            if (start < p) {
                spans_.push_back({start - begin_, p - begin_, saw_quote});
            }
            start = p;
            break;
        }
        if (p - start > check_at) {
            // Rechecked only as the record doubles, so that a long record costs linear time.
            status = check_open_record(start - begin_, p - begin_);
            if (!status) {
                break;
            }
            check_at = 2 * (p - start);
        }
        const std::size_t before = begin_;
        status = refill();
        p -= before - begin_;
        start -= before - begin_;
        if (!status) {
            break;
        }
    }
    scan_end_ = start - begin_;
    return status;
}

Status CsvReader::split(const Span& span, std::vector<std::string_view>& fields,
                        std::vector<std::size_t>& doubled) {
    char* const b = buffer_.get() + begin_;
    const std::size_t end = span.end;  // b[end] is a line end or the sentinel
    std::size_t p = span.begin;
    // Line ends and blank lines are ASCII: checking every record checks the whole input.
    bool cut_off = false;
    const std::size_t text = well_formed_prefix(std::string_view(b + p, end - p), cut_off);
    if (text != end - p) {
        return fail("byte " + std::to_string(consumed_ + begin_ + p + text) +
                    " of the file is not valid UTF-8");
    }
    fields.clear();
    doubled.clear();
    if (p == end && !in_header_ && header_.size() != 1) {
        return fail("line " + std::to_string(line_at(p)) + " is blank, but the header has " +
                    std::to_string(header_.size()) + " fields");
    }
    if (!span.quoted) {
        VLM_TRY(split_plain(b, p, end, fields));
        return check_field_count(span, fields);
    }
    for (;;) {
        if (p < end && b[p] == '"') {
            const std::size_t start = p + 1;
            std::size_t q = start;
            for (;;) {
                const void* hit = std::memchr(b + q, '"', end - q);
                if (hit == nullptr) {
                    // As when the scan stops at the limit before the end of the file.
                    if (end - start > max_field_) {
                        return fail(too_long(start - 1));
                    }
                    return fail("unclosed quote starting at line " +
                                std::to_string(line_at(start - 1)));
                }
                const auto r = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
                if (r + 1 < end && b[r + 1] == '"') {
                    if (doubled.empty() || doubled.back() != fields.size()) {
                        doubled.push_back(fields.size());
                    }
                    q = r + 2;
                    continue;
                }
                if (r - start > max_field_) {
                    return fail(too_long(start - 1));
                }
                fields.emplace_back(b + start, r - start);
                p = r + 1;
                break;
            }
            if (p == end) {
                break;
            }
            if (b[p] != ',') {
                return fail(where(span) + " has text after a closing double quote");
            }
            ++p;
            continue;
        }
        const std::size_t start = p;
        for (;;) {
            while (!field_stops[static_cast<unsigned char>(b[p])]) {
                ++p;
            }
            if (p >= end || b[p] != '\0') {
                break;
            }
            ++p;  // a NUL inside the field
        }
        if (p < end && b[p] == '"') {
            return fail(where(span) + " has a double quote inside an unquoted field");
        }
        if (std::min(p, end) - start > max_field_) {
            return fail(too_long(start));
        }
        fields.emplace_back(b + start, std::min(p, end) - start);
        if (p >= end) {
            break;
        }
        ++p;  // the comma
    }
    for (const std::size_t i : doubled) {
        char* field = b + (fields[i].data() - b);
        fields[i] = std::string_view(field, undouble(field, fields[i].size()));
    }
    return check_field_count(span, fields);
}

Status CsvReader::check_field_count(const Span& span,
                                    std::span<const std::string_view> fields) const {
    if (!in_header_ && fields.size() != header_.size()) {
        return fail(where(span) + " has " + std::to_string(fields.size()) +
                    " fields, but the header has " + std::to_string(header_.size()));
    }
    return {};
}

// A record without quotes: its fields lie between its commas, found 16 bytes at a time.
Status CsvReader::split_plain(const char* b, std::size_t p, std::size_t end,
                              std::vector<std::string_view>& fields) const {
    std::size_t start = p;
    const auto field_to = [&](std::size_t comma) -> Status {
        if (comma - start > max_field_) {
            return fail(too_long(start));
        }
        fields.emplace_back(b + start, comma - start);
        start = comma + 1;
        return {};
    };
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi8(',');
    for (; p + 16 <= end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
        for (; mask != 0; mask &= mask - 1) {
            VLM_TRY(field_to(p + static_cast<std::size_t>(__builtin_ctz(mask))));
        }
    }
#endif
    for (; p < end; ++p) {
        if (b[p] == ',') {
            VLM_TRY(field_to(p));
        }
    }
    return field_to(end);
}

Result<bool> CsvReader::next(std::vector<std::string_view>& fields) {
    const Status scanned = scan(1);
    if (spans_.empty()) {
        if (!scanned) {
            return std::unexpected(scanned.error());
        }
        return false;
    }
    // The byte after the data is the field scan's sentinel (room for it is kept).
    buffer_[filled_] = '\0';
    std::vector<std::size_t> doubled;
    VLM_TRY(split(spans_[0], fields, doubled));
    line_ += count_line_ends(buffer_.get() + begin_, 0, scan_end_);
    begin_ += scan_end_;
    rows_ += in_header_ ? 0 : 1;
    return true;
}

std::size_t CsvReader::piece_rows() const {
    return std::max<std::size_t>(512, spans_.size() / (4 * worker_count()) + 1);
}

// The pieces' bytes tile the batch, line ends included.
std::uint64_t CsvReader::piece_line_ends(std::size_t first, std::size_t last) const {
    const std::size_t to = last < spans_.size() ? spans_[last].begin : scan_end_;
    return count_line_ends(buffer_.get() + begin_, spans_[first].begin, to);
}

void CsvReader::note_batch_lines(std::span<const std::uint64_t> line_ends) {
    batch_line_ = line_;
    batch_lines_.clear();
    if (spans_.empty()) {
        return;
    }
    // Every record but an unended last one is followed by one line end: more line ends than
    // that lie inside quoted fields, and only then do the lines need counting record by record.
    const std::size_t ended = spans_.size() - (spans_.back().end == scan_end_ ? 1 : 0);
    std::uint64_t total = 0;
    for (const std::uint64_t count : line_ends) {
        total += count;
    }
    if (total == ended) {
        return;
    }
    const char* b = buffer_.get() + begin_;
    batch_lines_.reserve(spans_.size());
    std::uint64_t line = line_;
    for (const Span& span : spans_) {
        batch_lines_.push_back(line);
        line += 1 + (span.quoted ? count_line_ends(b, span.begin, span.end) : 0);
    }
}

Status CsvReader::finish_batch(std::span<const std::optional<std::string>> faults,
                               std::span<const std::uint64_t> line_ends, const Status& scanned) {
    for (const std::optional<std::string>& fault : faults) {
        if (fault) {
            return fail(*fault);
        }
    }
    if (!scanned) {
        return std::unexpected(scanned.error());
    }
    note_batch_lines(line_ends);
    for (const std::uint64_t count : line_ends) {
        line_ += count;
    }
    begin_ += scan_end_;
    rows_ += spans_.size();
    return {};
}

Result<std::size_t> CsvReader::read_batch(std::size_t max_rows,
                                          std::span<const std::size_t> positions,
                                          std::span<ColumnText> columns) {
    // Pieces of records are split in parallel, each into its own column texts.
    std::size_t pieces = 0;
    VLM_ASSIGN_OR_RETURN(
        const std::size_t n,
        split_batch(
            max_rows,
            [&](std::size_t count, std::size_t) {
                pieces = count;
                if (pieces_.size() < pieces) {
                    pieces_.resize(pieces);
                }
                for (std::size_t k = 0; k < pieces; ++k) {
                    pieces_[k].resize(columns.size());
                    for (ColumnText& text : pieces_[k]) {
                        text.clear();
                    }
                }
            },
            [&](std::size_t k, std::size_t, std::span<const std::string_view> fields) {
                std::vector<ColumnText>& part = pieces_[k];
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const std::string_view field = fields[positions[c]];
                    ColumnText& column = part[c];
                    column.bytes.insert(column.bytes.end(), field.begin(), field.end());
                    column.offsets.push_back(static_cast<std::int32_t>(column.bytes.size()));
                }
            }));
    const std::span<const std::vector<ColumnText>> parts(pieces_.data(), pieces);
    parallel_for(columns.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            ColumnText& column = columns[c];
            column.clear();
            std::size_t bytes = 0;
            std::size_t rows = 0;
            for (const std::vector<ColumnText>& part : parts) {
                bytes += part[c].bytes.size();
                rows += part[c].rows();
            }
            column.bytes.reserve(bytes);
            column.offsets.reserve(rows + 1);
            for (const std::vector<ColumnText>& part : parts) {
                const auto base = static_cast<std::int32_t>(column.bytes.size());
                column.bytes.insert(column.bytes.end(), part[c].bytes.begin(), part[c].bytes.end());
                for (std::size_t i = 1; i < part[c].offsets.size(); ++i) {
                    column.offsets.push_back(base + part[c].offsets[i]);
                }
            }
        }
    });
    return n;
}

}  // namespace velmoraine
