#include "file/parquet_batches.h"

#include <gtest/gtest.h>

#include <atomic>

#include <arrow/buffer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "file_fixture.h"

namespace velmoraine {
namespace {

using testing::TempDir;

// A file that notes the largest read asked of it.
class RecordingFile : public arrow::io::RandomAccessFile {
public:
    explicit RecordingFile(std::shared_ptr<arrow::io::RandomAccessFile> file)
        : file_(std::move(file)) {}

    [[nodiscard]] std::int64_t largest_read() const { return largest_; }

    arrow::Status Close() override { return file_->Close(); }
    bool closed() const override { return file_->closed(); }
    arrow::Result<std::int64_t> Tell() const override { return file_->Tell(); }
    arrow::Status Seek(std::int64_t position) override { return file_->Seek(position); }
    arrow::Result<std::int64_t> GetSize() override { return file_->GetSize(); }
    arrow::Result<std::int64_t> Read(std::int64_t nbytes, void* out) override {
        note(nbytes);
        return file_->Read(nbytes, out);
    }
    arrow::Result<std::shared_ptr<arrow::Buffer>> Read(std::int64_t nbytes) override {
        note(nbytes);
        return file_->Read(nbytes);
    }
    arrow::Result<std::int64_t> ReadAt(std::int64_t position, std::int64_t nbytes,
                                       void* out) override {
        note(nbytes);
        return file_->ReadAt(position, nbytes, out);
    }
    arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(std::int64_t position,
                                                         std::int64_t nbytes) override {
        note(nbytes);
        return file_->ReadAt(position, nbytes);
    }

private:
    void note(std::int64_t nbytes) {
        std::int64_t seen = largest_.load();
        while (nbytes > seen && !largest_.compare_exchange_weak(seen, nbytes)) {
        }
    }

    std::shared_ptr<arrow::io::RandomAccessFile> file_;
    std::atomic<std::int64_t> largest_{0};
};

std::shared_ptr<RecordingFile> recording(const std::string& path) {
    return std::make_shared<RecordingFile>(arrow::io::ReadableFile::Open(path).ValueOrDie());
}

// A row group is read page by page, batch_size rows at a time: memory holds a batch and a
// page or so of each column, never a whole column chunk (a row group of one file can be the
// whole file).
TEST(ParquetBatches, ARowGroupIsReadInBatchesNeverWhole) {
    TempDir dir;
    constexpr std::size_t rows = 1000000;
    // Numbers that neither a dictionary nor compression makes much smaller: 8 MB of x.
    testing::FileRows input = testing::file_rows(rows, 9);
    for (std::size_t r = 0; r < rows; ++r) {
        input.x[r] = static_cast<double>((r + 1) * 0x9E3779B97F4A7C15u >> 11) * 0x1p-53;
    }
    testing::write_parquet_file(dir.file("in.parquet"), input.batch(), rows);
    const auto metadata = parquet::ParquetFileReader::OpenFile(dir.file("in.parquet"))->metadata();
    ASSERT_EQ(metadata->num_row_groups(), 1);
    const std::int64_t chunk = metadata->RowGroup(0)->ColumnChunk(0)->total_compressed_size();
    ASSERT_GT(chunk, 4 << 20);

    const auto file = recording(dir.file("in.parquet"));
    const std::vector<std::string> names = {"x", "s"};
    auto batches = ParquetBatches::open(file, names, 4096, "could not read");
    ASSERT_TRUE(batches) << batches.error().message;
    std::size_t seen = 0;
    for (;;) {
        auto batch = batches->next();
        ASSERT_TRUE(batch) << batch.error().message;
        if (*batch == nullptr) {
            break;
        }
        EXPECT_LE((*batch)->num_rows(), 4096);
        seen += static_cast<std::size_t>((*batch)->num_rows());
    }
    EXPECT_EQ(seen, rows);
    EXPECT_LT(file->largest_read(), chunk / 4);
}

// Every batch is checked in full before it is handed out: a text that is no UTF-8, which
// the Parquet reader passes on, is named by its column and its batch's rows in the file (a
// batch ends with its row group, here of 3000 rows).
TEST(ParquetBatches, EveryBatchIsCheckedInFull) {
    TempDir dir;
    constexpr std::int32_t rows = 10000;
    std::string bytes;
    std::vector<std::int32_t> offsets = {0};
    for (std::int32_t r = 0; r < rows; ++r) {
        bytes += r == 5000 ? "\xFF" : "a";
        offsets.push_back(static_cast<std::int32_t>(bytes.size()));
    }
    const auto text = std::make_shared<arrow::StringArray>(rows, arrow::Buffer::FromVector(offsets),
                                                           arrow::Buffer::FromString(bytes));
    std::vector<std::optional<double>> x(rows, 1.5);
    testing::write_parquet_file(dir.file("in.parquet"),
                                testing::batch({"x", "s"}, {testing::doubles(x), text}), 3000);
    const std::vector<std::string> names = {"x", "s"};
    auto batches = ParquetBatches::open(recording(dir.file("in.parquet")), names, 4096, "at");
    ASSERT_TRUE(batches) << batches.error().message;
    std::string failure;
    for (int k = 0; k < 10 && failure.empty(); ++k) {
        auto batch = batches->next();
        failure = batch ? "" : batch.error().message;
    }
    EXPECT_TRUE(failure.starts_with("at: column \"s\" of the record batch of rows 3000 to 5999: "))
        << failure;
}

}  // namespace
}  // namespace velmoraine
