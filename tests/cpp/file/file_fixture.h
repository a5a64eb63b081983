// Models for the file prediction tests: an encoder fitted on a number x and a text s, and
// forests grown on its codes; files in a fresh temporary directory.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/table.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include "../support/arrow_arrays.h"
#include "../training_fixture.h"
#include "class_split/class_data.h"
#include "classification/classifier_forest.h"
#include "file/csv_reader.h"
#include "file/float_text.h"
#include "forest/forest.h"
#include "model/saved_model.h"
#include "preprocessing/encoder.h"

namespace velmoraine::testing {

// Rows of x (a number) and s ("a", "b", "c"), as values and as CSV text.
struct FileRows {
    std::vector<std::optional<double>> x;
    std::vector<std::optional<std::string>> s;

    [[nodiscard]] std::shared_ptr<arrow::RecordBatch> batch() const {
        return testing::batch({"x", "s"}, {doubles(x), strings(s)});
    }
};

inline FileRows file_rows(std::size_t rows, std::uint64_t seed) {
    FileRows out;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint64_t k = (r + 1) * (seed * 2654435761u + 97);
        out.x.push_back(static_cast<double>(k % 1000) / 100.0 - 3.0);
        out.s.push_back(std::string(1, static_cast<char>('a' + (k / 7) % 3)));
    }
    return out;
}

inline SavedModel file_model(bool classification) {
    const FileRows rows = file_rows(200, 1);
    const std::vector<SavedValue> markers(2);
    Result<EncoderFit> fit = Encoder::fit(*rows.batch(), markers, 4, false, {}, {});
    if (!fit) {
        std::abort();
    }
    Config config = plain_config();
    config.n_trees = 4;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.8f}};
    ModelMetadata metadata;
    metadata.markers = markers;
    const auto codes = row_major_view(fit->codes.data(), fit->rows, fit->features);
    if (!classification) {
        std::vector<float> y;
        for (std::size_t r = 0; r < fit->rows; ++r) {
            y.push_back(static_cast<float>(*rows.x[r] * 3.0 + (*rows.s[r] == "b" ? 5.0 : 0.0)));
        }
        const EncodedData data{codes, y, fit->encoder.cutoff_values, fit->encoder.cutoff_offsets};
        Result<Forest> forest = fit_fixed(data, nullptr, config, std::nullopt, std::nullopt);
        if (!forest) {
            std::abort();
        }
        return SavedModel{
            saved::Regression{std::move(fit->encoder), std::move(*forest), std::move(metadata)}};
    }
    std::vector<std::uint32_t> labels;
    for (std::size_t r = 0; r < fit->rows; ++r) {
        labels.push_back(*rows.x[r] < 0 ? 0 : (*rows.s[r] == "c" ? 2 : 1));
    }
    const ClassData data{codes, labels, 3, fit->encoder.cutoff_values, fit->encoder.cutoff_offsets};
    Result<ClassifierForest> forest = fit_fixed(data, nullptr, config, std::nullopt, std::nullopt);
    if (!forest) {
        std::abort();
    }
    std::vector<SavedValue> classes = {{3, "0"}, {5, "a,\"b\""}, {2, "1"}};
    return SavedModel{saved::Classification{std::move(fit->encoder), std::move(*forest),
                                            std::move(metadata), std::move(classes)}};
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlm-file-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string file(const std::string& name) const {
        return (path_ / name).string();
    }

    // The names in the directory, sorted: shows what a prediction left behind.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// An IPC file of `batches`, which share one schema.
inline void write_arrow_file(const std::string& path,
                             const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
    auto sink = arrow::io::FileOutputStream::Open(path).ValueOrDie();
    auto writer = arrow::ipc::MakeFileWriter(sink, batches.front()->schema()).ValueOrDie();
    for (const auto& batch : batches) {
        if (!writer->WriteRecordBatch(*batch).ok()) {
            std::abort();
        }
    }
    if (!writer->Close().ok() || !sink->Close().ok()) {
        std::abort();
    }
}

// An IPC stream of `batches`, which share one schema.
inline void write_arrow_stream(const std::string& path,
                               const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
    auto sink = arrow::io::FileOutputStream::Open(path).ValueOrDie();
    auto writer = arrow::ipc::MakeStreamWriter(sink, batches.front()->schema()).ValueOrDie();
    for (const auto& batch : batches) {
        if (!writer->WriteRecordBatch(*batch).ok()) {
            std::abort();
        }
    }
    if (!writer->Close().ok() || !sink->Close().ok()) {
        std::abort();
    }
}

// `batch` cut into record batches of at most `rows` rows.
inline std::vector<std::shared_ptr<arrow::RecordBatch>> batches_of(
    const std::shared_ptr<arrow::RecordBatch>& batch, std::int64_t rows) {
    std::vector<std::shared_ptr<arrow::RecordBatch>> out;
    for (std::int64_t at = 0; at < batch->num_rows(); at += rows) {
        out.push_back(batch->Slice(at, rows));
    }
    return out;
}

// An IPC file of one batch per row count, columns s, z (unused) and x, in that order.
inline void write_arrow_input(const std::string& path, const std::vector<std::size_t>& batch_rows) {
    std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
    std::uint64_t seed = 1;
    for (const std::size_t rows : batch_rows) {
        const auto r = file_rows(rows, ++seed);
        std::vector<std::optional<std::int64_t>> z(rows, 7);
        batches.push_back(testing::batch(
            {"s", "z", "x"}, {testing::strings(r.s), testing::int64s(z), testing::doubles(r.x)}));
    }
    write_arrow_file(path, batches);
}

// A Parquet file of `batch`, in row groups of at most `group_rows` rows.
inline void write_parquet_file(const std::string& path,
                               const std::shared_ptr<arrow::RecordBatch>& batch,
                               std::int64_t group_rows = 1 << 20) {
    auto table = arrow::Table::FromRecordBatches({batch}).ValueOrDie();
    auto sink = arrow::io::FileOutputStream::Open(path).ValueOrDie();
    if (!parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, group_rows).ok() ||
        !sink->Close().ok()) {
        std::abort();
    }
}

// The table of an Arrow IPC file or a Parquet file, by its extension; null when it cannot be
// read as one.
inline std::shared_ptr<arrow::Table> read_table(const std::string& path) {
    auto file = arrow::io::ReadableFile::Open(path);
    if (!file.ok()) {
        return nullptr;
    }
    if (path.ends_with(".parquet")) {
        auto reader = parquet::arrow::OpenFile(*file, arrow::default_memory_pool());
        return reader.ok() ? (*reader)->ReadTable().ValueOr(nullptr) : nullptr;
    }
    auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
    return reader.ok() ? (*reader)->ToTable().ValueOr(nullptr) : nullptr;
}

// The records of a prediction's output as text, the header first: a CSV file's fields as
// read, a table's names, then its floats as float_text and its texts as they are.
inline std::vector<std::vector<std::string>> output_records(const std::string& path, bool csv) {
    std::vector<std::vector<std::string>> records;
    if (csv) {
        auto reader = CsvReader::open(path);
        if (!reader) {
            return records;
        }
        records.push_back(reader->header());
        std::vector<std::string_view> fields;
        while (reader->next(fields).value_or(false)) {
            records.emplace_back(fields.begin(), fields.end());
        }
        return records;
    }
    const std::shared_ptr<arrow::Table> table = read_table(path);
    if (table == nullptr) {
        return records;
    }
    records.push_back(table->schema()->field_names());
    const auto batch = table->CombineChunksToBatch().ValueOrDie();
    for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
        std::vector<std::string>& record = records.emplace_back();
        for (const auto& column : batch->columns()) {
            if (column->type_id() == arrow::Type::FLOAT) {
                record.push_back(
                    float_text(static_cast<const arrow::FloatArray&>(*column).Value(r)));
            } else {
                record.push_back(static_cast<const arrow::StringArray&>(*column).GetString(r));
            }
        }
    }
    return records;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmoraine::testing
