#include "file/arrow_batches.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "file/arrow_status.h"
#include "file/batch_check.h"

namespace velmoraine {
namespace {

// True when the input has no file format footer magic and begins as a stream does: with the
// continuation marker of its first message.
bool is_stream(arrow::io::RandomAccessFile& file, std::int64_t size) {
    static constexpr std::string_view magic = "ARROW1";
    static constexpr std::array<std::uint8_t, 4> continuation = {0xFF, 0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 6> tail{};
    const auto magic_size = static_cast<std::int64_t>(magic.size());
    if (size >= magic_size) {
        const auto read = file.ReadAt(size - magic_size, magic_size, tail.data());
        if (read.ok() && *read == magic_size && std::memcmp(tail.data(), magic.data(), 6) == 0) {
            return false;
        }
    }
    std::array<std::uint8_t, 4> head{};
    const auto read = file.ReadAt(0, 4, head.data());
    return read.ok() && *read == 4 && head == continuation;
}

}  // namespace

ArrowBatches::ArrowBatches(std::variant<FileFormat, StreamFormat> format, std::string context)
    : format_(std::move(format)), context_(std::move(context)) {
    schema_ = std::visit([](const auto& f) { return f.reader->schema(); }, format_);
}

Result<ArrowBatches> ArrowBatches::open(const std::shared_ptr<arrow::io::RandomAccessFile>& file,
                                        std::string context) {
    const auto size = file->GetSize();
    if (!size.ok()) {
        return arrow_failure(context, size.status());
    }
    if (!is_stream(*file, *size)) {
        auto reader = arrow::ipc::RecordBatchFileReader::Open(file);
        if (!reader.ok()) {
            return arrow_failure(context, reader.status());
        }
        return ArrowBatches(FileFormat{std::move(*reader)}, std::move(context));
    }
    if (const arrow::Status seek = file->Seek(0); !seek.ok()) {
        return arrow_failure(context, seek);
    }
    auto reader = arrow::ipc::RecordBatchStreamReader::Open(file);
    if (!reader.ok()) {
        return arrow_failure(context, reader.status());
    }
    const auto position = file->Tell();
    if (!position.ok()) {
        return arrow_failure(context, position.status());
    }
    return ArrowBatches(StreamFormat{std::move(*reader), file, *size, *position, *position},
                        std::move(context));
}

Result<std::shared_ptr<arrow::RecordBatch>> ArrowBatches::next() {
    const std::string context = context_ + ": " + batch_at(rows_);
    std::shared_ptr<arrow::RecordBatch> batch;
    if (auto* f = std::get_if<FileFormat>(&format_)) {
        if (f->next == f->reader->num_record_batches()) {
            return nullptr;
        }
        auto read = f->reader->ReadRecordBatch(f->next++);
        if (!read.ok()) {
            return arrow_failure(context, read.status());
        }
        batch = std::move(*read);
    } else {
        auto& s = std::get<StreamFormat>(format_);
        if (const arrow::Status read = s.reader->ReadNext(&batch); !read.ok()) {
            return arrow_failure(context, read);
        }
        if (batch == nullptr) {
            return nullptr;
        }
        const auto position = s.file->Tell();
        s.before = s.after;
        s.after = position.ok() ? *position : s.after;
    }
    // The readers check a message's structure only; offsets, text and dictionary indices
    // are checked here, once per batch, before anything reads them.
    if (Status checked = check_batch(*batch, rows_); !checked) {
        return in_context(context_, std::move(checked).error());
    }
    rows_ += static_cast<std::uint64_t>(batch->num_rows());
    return batch;
}

double ArrowBatches::fraction(std::uint64_t done, std::uint64_t rows) const {
    const double part = rows == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(rows);
    if (const auto* f = std::get_if<FileFormat>(&format_)) {
        const int n = f->reader->num_record_batches();
        const int i = f->next - 1;
        return done == rows ? static_cast<double>(i + 1) / n : (i + part) / n;
    }
    const auto& s = std::get<StreamFormat>(format_);
    if (s.size == 0) {
        return 1.0;
    }
    const double offset =
        static_cast<double>(s.before) + static_cast<double>(s.after - s.before) * part;
    return std::min(1.0, offset / static_cast<double>(s.size));
}

}  // namespace velmoraine
