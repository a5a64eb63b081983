#include "file/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "file/float_text.h"

namespace velmoraine {
namespace {

bool needs_quotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

Status os_failure() {
    const int error = errno;
    return fail_system(error, std::strerror(error));
}

}  // namespace

std::string csv_field(std::string_view field) {
    if (!needs_quotes(field)) {
        return std::string(field);
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c;
        if (c == '"') {
            out += c;
        }
    }
    out += '"';
    return out;
}

void append_float_records(std::string& out, std::span<const float> values, std::size_t per_row) {
    if (per_row == 0) {
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + values.size() * (max_float_text + 1));
    char* p = out.data() + start;
    for (std::size_t i = 0; i < values.size(); ++i) {
        p = write_float_text(p, values[i]);
        *p++ = (i + 1) % per_row == 0 ? '\n' : ',';
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

Result<CsvWriter> CsvWriter::create(std::string_view path) {
    const std::string name(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(os_failure().error());
    }
    return CsvWriter(fd);
}

CsvWriter::CsvWriter(int fd) : fd_(fd), buffer_(new char[buffer_size]) {}

CsvWriter::CsvWriter(CsvWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), used_(other.used_) {}

CsvWriter::~CsvWriter() {
    if (fd_ >= 0) {
        (void)flush();
        ::close(fd_);
    }
}

Status CsvWriter::flush() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // What could not be written is dropped, so that a retry does not repeat it.
            used_ = 0;
            return os_failure();
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return {};
}

Status CsvWriter::write_raw(std::string_view text) {
    while (!text.empty()) {
        if (used_ == buffer_size) {
            VLM_TRY(flush());
        }
        const std::size_t n = std::min(text.size(), buffer_size - used_);
        std::memcpy(buffer_.get() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    return {};
}

Status CsvWriter::write_record(std::span<const std::string> fields) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        record += i == 0 ? "" : ",";
        record += csv_field(fields[i]);
    }
    if (fields.size() == 1 && fields[0].empty()) {
        record = "\"\"";
    }
    record += '\n';
    return write_raw(record);
}

Status CsvWriter::finish() {
    const Status flushed = flush();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && flushed) {
        return os_failure();
    }
    return flushed;
}

}  // namespace velmoraine
