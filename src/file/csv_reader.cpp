#include "file/csv_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "model/utf8.h"

namespace velmoraine {
namespace {

// Bytes that end the scan of an unquoted field; a NUL is also the sentinel after the data.
constexpr std::array<bool, 256> stops = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {',', '\n', '\r', '"', '\0'}) {
        table[c] = true;
    }
    return table;
}();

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

CsvReader::CsvReader(int fd, std::size_t block)
    : fd_(fd), block_(block == 0 ? 1 : block), buffer_(new char[block_ + 1]), capacity_(block_) {}

CsvReader::CsvReader(CsvReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      block_(other.block_),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      checked_(other.checked_),
      filled_(other.filled_),
      consumed_(other.consumed_),
      eof_(other.eof_),
      bad_text_(other.bad_text_),
      error_(std::move(other.error_)),
      doubled_(std::move(other.doubled_)),
      header_(std::move(other.header_)),
      rows_(other.rows_),
      in_header_(other.in_header_) {}

CsvReader::~CsvReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<CsvReader, CsvReader::OpenError> CsvReader::open(std::string_view path,
                                                              std::size_t block) {
    const std::string name(path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(OpenError{Stage::open, std::strerror(errno)});
    }
    CsvReader reader(fd, block);
    std::vector<std::string_view> fields;
    Result<bool> read = reader.skip_byte_order_mark();
    if (read) {
        read = reader.read_record(fields);
    }
    if (read && !*read) {
        read = fail("the file is empty");
    }
    if (!read) {
        return std::unexpected(OpenError{Stage::header, std::move(read).error().message});
    }
    reader.header_.assign(fields.begin(), fields.end());
    reader.in_header_ = false;
    return reader;
}

Result<bool> CsvReader::skip_byte_order_mark() {
    static constexpr std::string_view mark = "\xEF\xBB\xBF";
    while (filled_ < mark.size() && !eof_) {
        VLM_TRY(refill());
    }
    if (std::string_view(buffer_.get(), filled_).starts_with(mark)) {
        begin_ = mark.size();
    }
    return true;
}

Result<bool> CsvReader::next(std::vector<std::string_view>& fields) {
    Result<bool> read = read_record(fields);
    if (read && *read) {
        if (fields.size() != header_.size()) {
            return fail(where() + " has " + std::to_string(fields.size()) +
                        " fields, but the header has " + std::to_string(header_.size()));
        }
        ++rows_;
    }
    return read;
}

std::string CsvReader::where() const {
    return in_header_ ? std::string("the header") : "row " + std::to_string(rows_);
}

Result<bool> CsvReader::read_record(std::vector<std::string_view>& fields) {
    for (;;) {
        // The byte after the checked data becomes the scan's sentinel for the parse.
        const char kept = buffer_[checked_];
        buffer_[checked_] = '\0';
        const Parse parsed = parse(fields);
        buffer_[checked_] = kept;
        switch (parsed) {
            case Parse::record: return true;
            case Parse::end: return false;
            case Parse::error: return fail(error_);
            case Parse::more: VLM_TRY(refill()); break;
        }
    }
}

Status CsvReader::refill() {
    if (bad_text_) {
        return fail("byte " + std::to_string(consumed_ + checked_) +
                    " of the file is not valid UTF-8");
    }
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, filled_ - begin_);
        consumed_ += begin_;
        checked_ -= begin_;
        filled_ -= begin_;
        begin_ = 0;
    }
    if (filled_ == capacity_) {
        // One record longer than the buffer: double it.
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
        return fail(std::strerror(errno));
    }
    filled_ += static_cast<std::size_t>(n);
    eof_ = n == 0;
    bool cut_off = false;
    checked_ += well_formed_prefix(
        std::string_view(buffer_.get() + checked_, filled_ - checked_), cut_off);
    // Text after the checked bytes is either a sequence the next block completes or a fault,
    // reported only once a record reaches it.
    bad_text_ = checked_ < filled_ && (!cut_off || eof_);
    return {};
}

CsvReader::Parse CsvReader::parse(std::vector<std::string_view>& fields) {
    char* const b = buffer_.get();
    const std::size_t end = checked_;
    const bool last = eof_ && checked_ == filled_;  // no byte follows `end`
    std::size_t p = begin_;
    while (p < end && (b[p] == '\n' || b[p] == '\r')) {
        ++p;
    }
    begin_ = p;
    if (p == end) {
        return last ? Parse::end : Parse::more;
    }
    fields.clear();
    doubled_.clear();
    bool record_done = false;
    while (!record_done) {
        if (b[p] == '"') {
            const std::size_t start = p + 1;
            std::size_t q = start;
            for (;;) {
                const void* hit = std::memchr(b + q, '"', end - q);
                if (hit == nullptr) {
                    if (!last) {
                        return Parse::more;
                    }
                    error_ = where() + " has a double quote that is never closed";
                    return Parse::error;
                }
                const auto r = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
                if (r + 1 == end && !last) {
                    return Parse::more;  // a closing quote or the first of a pair
                }
                if (r + 1 < end && b[r + 1] == '"') {
                    if (doubled_.empty() || doubled_.back() != fields.size()) {
                        doubled_.push_back(fields.size());
                    }
                    q = r + 2;
                    continue;
                }
                fields.emplace_back(b + start, r - start);
                p = r + 1;
                break;
            }
            if (p == end) {
                record_done = true;  // the input ends with the closing quote
            } else if (b[p] == ',') {
                ++p;
                if (p == end && !last) {
                    return Parse::more;
                }
                if (p == end) {
                    fields.emplace_back(b + p, 0);
                    record_done = true;
                }
            } else if (b[p] == '\n' || b[p] == '\r') {
                p += b[p] == '\r' && p + 1 < end && b[p + 1] == '\n' ? 2 : 1;
                record_done = true;
            } else {
                error_ = where() + " has text after a closing double quote";
                return Parse::error;
            }
            continue;
        }
        const std::size_t start = p;
        for (;;) {
            while (!stops[static_cast<unsigned char>(b[p])]) {
                ++p;
            }
            if (b[p] != '\0' || p == end) {
                break;
            }
            ++p;  // a NUL inside the field
        }
        if (p == end) {
            if (!last) {
                return Parse::more;
            }
            fields.emplace_back(b + start, p - start);
            record_done = true;
        } else if (b[p] == '"') {
            error_ = where() + " has a double quote inside an unquoted field";
            return Parse::error;
        } else {
            fields.emplace_back(b + start, p - start);
            if (b[p] == ',') {
                ++p;
                if (p == end && !last) {
                    return Parse::more;
                }
                if (p == end) {
                    fields.emplace_back(b + p, 0);
                    record_done = true;
                }
            } else {
                p += b[p] == '\r' && p + 1 < end && b[p + 1] == '\n' ? 2 : 1;
                record_done = true;
            }
        }
    }
    begin_ = p;
    for (const std::size_t i : doubled_) {
        char* field = b + (fields[i].data() - b);
        fields[i] = std::string_view(field, undouble(field, fields[i].size()));
    }
    return Parse::record;
}

}  // namespace velmoraine
