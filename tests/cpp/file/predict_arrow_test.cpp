#include "file/predict_arrow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <arrow/io/memory.h>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>

#include "common/quote.h"
#include "file/file_batch.h"
#include "file/from_batch.h"
#include "file/predict_file.h"
#include "file_fixture.h"

namespace velmoraine {
namespace {

using testing::file_model;
using testing::file_rows;
using testing::read_file;
using testing::TempDir;
using testing::write_arrow_input;
using testing::write_file;

std::vector<std::shared_ptr<arrow::RecordBatch>> read_batches(const std::string& path) {
    auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
    auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
    std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
    for (int i = 0; i < reader->num_record_batches(); ++i) {
        batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
    }
    return batches;
}

// The input's rows as one batch of the encoder's columns.
std::shared_ptr<arrow::RecordBatch> input_rows(const std::string& path) {
    const auto batches = read_batches(path);
    auto table = arrow::Table::FromRecordBatches(batches).ValueOrDie();
    auto combined = table->CombineChunksToBatch().ValueOrDie();
    return combined->SelectColumns({2, 0}).ValueOrDie();
}

TEST(PredictArrow, OneOutputBatchPerSliceOfEachInputBatch) {
    TempDir dir;
    const std::string input = dir.file("in.feather");
    const std::string output = dir.file("out.arrow");
    write_arrow_input(input, {10, 0, 7});
    const auto rows = input_rows(input);
    for (const bool classification : {false, true}) {
        const SavedModel model = file_model(classification);
        ASSERT_TRUE(predict_file(model, input, output, 4, false));
        const auto batches = read_batches(output);
        std::vector<std::int64_t> sizes;
        for (const auto& batch : batches) {
            sizes.push_back(batch->num_rows());
        }
        EXPECT_EQ(sizes, (std::vector<std::int64_t>{4, 4, 2, 4, 3}));
        auto table = arrow::Table::FromRecordBatches(batches).ValueOrDie();
        auto column = table->CombineChunksToBatch().ValueOrDie()->column(0);
        if (!classification) {
            const auto& m = std::get<saved::Regression>(model.model);
            const auto expected = predict_encoded(m.forest, m.encoder, *rows, m.metadata.markers);
            const auto& values = static_cast<const arrow::FloatArray&>(*column);
            EXPECT_EQ(std::vector<float>(values.raw_values(), values.raw_values() + 17), *expected);
        } else {
            const auto& m = std::get<saved::Classification>(model.model);
            const auto expected = predict_encoded(m.forest, m.encoder, *rows, m.metadata.markers);
            const auto& labels = static_cast<const arrow::StringArray&>(*column);
            for (std::int64_t r = 0; r < 17; ++r) {
                EXPECT_EQ(labels.GetString(r), class_text(m.classes[(*expected)[r]])) << r;
            }
        }
    }
}

TEST(PredictArrow, ProbabilitiesAreOneColumnPerClass) {
    TempDir dir;
    write_arrow_input(dir.file("in.arrow"), {6, 5});
    const SavedModel model = file_model(true);
    ASSERT_TRUE(predict_file(model, dir.file("in.arrow"), dir.file("out.arrow"), 100, true));
    const auto batches = read_batches(dir.file("out.arrow"));
    ASSERT_EQ(batches.size(), 2u);
    const auto& m = std::get<saved::Classification>(model.model);
    const auto rows = input_rows(dir.file("in.arrow"));
    const auto expected = predict_proba_encoded(m.forest, m.encoder, *rows, m.metadata.markers);
    std::size_t row = 0;
    for (const auto& batch : batches) {
        for (std::int64_t r = 0; r < batch->num_rows(); ++r, ++row) {
            for (int c = 0; c < 3; ++c) {
                const auto& column = static_cast<const arrow::FloatArray&>(*batch->column(c));
                EXPECT_EQ(column.Value(r), (*expected)[row * 3 + c]) << row << " " << c;
            }
        }
    }
    EXPECT_EQ(row, 11u);
}

TEST(PredictArrow, SchemaAndFileLayout) {
    TempDir dir;
    write_arrow_input(dir.file("in.arrow"), {3});
    const SavedModel regression = file_model(false);
    const SavedModel classification = file_model(true);
    struct Case {
        const SavedModel& model;
        bool proba;
        std::string schema;
    };
    const Case cases[] = {
        {regression, false, "prediction: float not null"},
        {regression, true, "prediction: float not null"},
        {classification, false, "prediction: string not null"},
        {classification, true,
         "proba_0: float not null\nproba_a,\"b\": float not null\nproba_true: float not null"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(predict_file(c.model, dir.file("in.arrow"), dir.file("out.arrow"), 2, c.proba));
        auto file = arrow::io::ReadableFile::Open(dir.file("out.arrow")).ValueOrDie();
        auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
        EXPECT_EQ(reader->schema()->ToString(), c.schema);
        EXPECT_EQ(reader->schema()->metadata(), nullptr);
        EXPECT_EQ(reader->version(), arrow::ipc::MetadataVersion::V5);
        EXPECT_EQ(reader->num_record_batches(), 2);
        // The magic, padding to 8 bytes, then the schema message framed to 64 bytes.
        const std::string bytes = read_file(dir.file("out.arrow"));
        EXPECT_EQ(bytes.substr(0, 12), std::string("ARROW1\0\0\xFF\xFF\xFF\xFF", 12));
        std::int32_t metadata_length = 0;
        std::memcpy(&metadata_length, bytes.data() + 12, 4);
        EXPECT_EQ((8 + metadata_length) % 64, 0) << metadata_length;
    }
}

TEST(PredictArrow, FailuresBeforeTheOutputLeaveItUntouched) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_arrow_input(dir.file("in.arrow"), {3});
    {
        auto r = file_rows(2, 1);
        auto batch = testing::batch({"x", "t"}, {testing::doubles(r.x), testing::strings(r.s)});
        auto sink = arrow::io::FileOutputStream::Open(dir.file("lacks_s.arrow")).ValueOrDie();
        auto writer = arrow::ipc::MakeFileWriter(sink, batch->schema()).ValueOrDie();
        ASSERT_TRUE(writer->WriteRecordBatch(*batch).ok());
        ASSERT_TRUE(writer->Close().ok());
    }
    write_file(dir.file("text.arrow"), "x,s\n1,a\n");
    write_file(dir.file("text.parquet"), "x,s\n1,a\n");
    {
        auto r = file_rows(2, 1);
        testing::write_parquet_file(
            dir.file("lacks_s.parquet"),
            testing::batch({"x", "t"}, {testing::doubles(r.x), testing::strings(r.s)}));
    }
    struct Case {
        const char* input;
        std::uint64_t batch_size;
        std::string error_start;
    };
    const Case cases[] = {
        {"absent.arrow", 0, "batch_size must be greater than zero"},
        {"absent.arrow", 5,
         "could not open Arrow file " + quoted_name(dir.file("absent.arrow")) + ": "},
        {"text.arrow", 5,
         "could not read Arrow file " + quoted_name(dir.file("text.arrow")) + ": "},
        {"lacks_s.arrow", 5, "prediction column \"s\" is missing"},
        {"absent.parquet", 5,
         "could not open Parquet file " + quoted_name(dir.file("absent.parquet")) + ": "},
        {"text.parquet", 5,
         "could not read Parquet file " + quoted_name(dir.file("text.parquet")) + ": "},
        {"lacks_s.parquet", 5, "prediction column \"s\" is missing"},
    };
    for (const Case& c : cases) {
        write_file(dir.file("out.arrow"), "old");
        const Status status =
            predict_file(model, dir.file(c.input), dir.file("out.arrow"), c.batch_size, false);
        ASSERT_FALSE(status) << c.input;
        EXPECT_TRUE(status.error().message.starts_with(c.error_start)) << status.error().message;
        EXPECT_GT(status.error().message.size(), c.error_start.size() - 1);
        EXPECT_EQ(read_file(dir.file("out.arrow")), "old") << c.input;
    }
    std::filesystem::remove(dir.file("out.arrow"));
    const Status missing =
        predict_file(model, dir.file("lacks_s.arrow"), dir.file("out.arrow"), 5, false);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.arrow")));
    const Status no_dir =
        predict_file(model, dir.file("in.arrow"), dir.file("none/out.arrow"), 5, false);
    ASSERT_FALSE(no_dir);
    EXPECT_TRUE(no_dir.error().message.starts_with("could not create Arrow output " +
                                                   quoted_name(dir.file("none/out.arrow")) + ": "));
}

TEST(PredictArrow, RowNumbersInMessagesCountOverTheWholeFile) {
    TempDir dir;
    SavedModel model = file_model(false);
    std::get<saved::Regression>(model.model).metadata.markers[0] = SavedValue{3, "-999"};
    const auto b0 = testing::batch(
        {"x", "s"}, {testing::doubles({1.0, 2.0, 3.0}), testing::strings({"a", "b", "c"})});
    const auto b1 = testing::batch(
        {"x", "s"}, {testing::doubles({1.0, 2.0, -999.0}), testing::strings({"a", "b", "c"})});
    {
        auto sink = arrow::io::FileOutputStream::Open(dir.file("in.arrow")).ValueOrDie();
        auto writer = arrow::ipc::MakeFileWriter(sink, b0->schema()).ValueOrDie();
        ASSERT_TRUE(writer->WriteRecordBatch(*b0).ok());
        ASSERT_TRUE(writer->WriteRecordBatch(*b1).ok());
        ASSERT_TRUE(writer->Close().ok());
    }
    const Status status =
        predict_file(model, dir.file("in.arrow"), dir.file("out.arrow"), 2, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "column \"x\" has a missing value at row 5, but had none during training");
}

// A Parquet input of several row groups is read in batches of at most batch_size rows;
// progress and messages count its rows over the whole file.
TEST(PredictArrow, ParquetRowsAreCountedOverTheWholeFile) {
    TempDir dir;
    SavedModel model = file_model(false);
    const testing::FileRows rows = file_rows(300, 6);
    testing::write_parquet_file(dir.file("in.parquet"), rows.batch(), 128);
    std::vector<FileProgressStep> steps;
    auto progress = [&](FileProgressStep step) -> Status {
        steps.push_back(step);
        return {};
    };
    ASSERT_TRUE(
        predict_file(model, dir.file("in.parquet"), dir.file("out.arrow"), 50, false, progress));
    std::uint64_t before = 0;
    for (const FileProgressStep& step : steps) {
        EXPECT_GT(step.rows, before);
        EXPECT_LE(step.rows - before, 50u);
        EXPECT_EQ(step.fraction, static_cast<double>(step.rows) / 300.0);
        before = step.rows;
    }
    EXPECT_EQ(before, 300u);

    std::vector<std::optional<double>> x = rows.x;
    x[200] = -999.0;
    testing::write_parquet_file(
        dir.file("marked.parquet"),
        testing::batch({"x", "s"}, {testing::doubles(x), testing::strings(rows.s)}), 128);
    std::get<saved::Regression>(model.model).metadata.markers[0] = SavedValue{3, "-999"};
    const Status status =
        predict_file(model, dir.file("marked.parquet"), dir.file("out.arrow"), 50, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "column \"x\" has a missing value at row 200, but had none during training");
}

TEST(PredictArrow, NanInANumberColumnIsAMissingValue) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const auto input = testing::batch(
        {"x", "s"}, {testing::doubles({1.0, std::numeric_limits<double>::quiet_NaN(), 3.0}),
                     testing::strings({"a", "b", "c"})});
    {
        auto sink = arrow::io::FileOutputStream::Open(dir.file("in.arrow")).ValueOrDie();
        auto writer = arrow::ipc::MakeFileWriter(sink, input->schema()).ValueOrDie();
        ASSERT_TRUE(writer->WriteRecordBatch(*input).ok());
        ASSERT_TRUE(writer->Close().ok());
    }
    // The model saw no missing x: NaN is refused as a missing value, not as a bad number.
    const Status status =
        predict_file(model, dir.file("in.arrow"), dir.file("out.arrow"), 8, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "column \"x\" has a missing value at row 1, but had none during training");
}

// Three rows x = 1, 2, 3 and s = "a", "b", "c" as an IPC file or an IPC stream.
std::string small_input(bool stream) {
    const auto batch = testing::batch(
        {"x", "s"}, {testing::doubles({1.0, 2.0, 3.0}), testing::strings({"a", "b", "c"})});
    auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
    auto writer = stream ? arrow::ipc::MakeStreamWriter(sink, batch->schema()).ValueOrDie()
                         : arrow::ipc::MakeFileWriter(sink, batch->schema()).ValueOrDie();
    EXPECT_TRUE(writer->WriteRecordBatch(*batch).ok());
    EXPECT_TRUE(writer->Close().ok());
    return sink->Finish().ValueOrDie()->ToString();
}

// `bytes` with its one occurrence of `from` replaced by `to` (of the same size).
std::string patched(std::string bytes, std::string_view from, std::string_view to) {
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos);
    return bytes.replace(at, from.size(), to);
}

std::string offsets(std::vector<std::int32_t> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

TEST(PredictArrow, StreamsArePredictedAsFilesAre) {
    TempDir dir;
    const SavedModel model = file_model(true);
    for (const bool proba : {false, true}) {
        write_file(dir.file("in.arrow"), small_input(false));
        ASSERT_TRUE(predict_file(model, dir.file("in.arrow"), dir.file("file.arrow"), 2, proba));
        write_file(dir.file("in.arrow"), small_input(true));
        std::vector<double> fractions;
        auto progress = [&](FileProgressStep step) -> Status {
            fractions.push_back(step.fraction);
            return {};
        };
        ASSERT_TRUE(predict_file(model, dir.file("in.arrow"), dir.file("stream.arrow"), 2, proba,
                                 progress));
        // The output is an IPC file whichever the input's format.
        EXPECT_EQ(read_file(dir.file("stream.arrow")), read_file(dir.file("file.arrow")));
        ASSERT_EQ(fractions.size(), 2u);
        EXPECT_GT(fractions[0], 0.0);
        EXPECT_LT(fractions[0], fractions[1]);
        EXPECT_LE(fractions[1], 1.0);
    }
}

// Damage that the IPC readers let through is refused before the transform reads it, naming
// the file, the column and the batch's rows, and the old output stays.
TEST(PredictArrow, DamagedBatchesAreRefused) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const std::string good = offsets({0, 1, 2, 3});
    const struct {
        const char* name;
        std::string_view from;
        std::string to;
    } damage[] = {
        {"offset past the data", good, offsets({0, 1, 2, 99})},
        {"offset far past the data", good, offsets({0, 1, 2, 0x7FFFFFF0})},
        {"negative offset", good, offsets({0, -5, 2, 3})},
        {"decreasing offsets", good, offsets({0, 2, 1, 3})},
        {"first offset not zero", good, offsets({-8, 1, 2, 3})},
        {"invalid UTF-8", "abc",
         "a\xFF"
         "c"},
    };
    for (const bool stream : {false, true}) {
        for (const auto& d : damage) {
            write_file(dir.file("in.arrow"), patched(small_input(stream), d.from, d.to));
            write_file(dir.file("out.arrow"), "old");
            const Status status =
                predict_file(model, dir.file("in.arrow"), dir.file("out.arrow"), 2, false);
            ASSERT_FALSE(status) << d.name;
            const std::string start = "could not read Arrow file " +
                                      quoted_name(dir.file("in.arrow")) +
                                      ": column \"s\" of the record batch of rows 0 to 2: ";
            EXPECT_TRUE(status.error().message.starts_with(start))
                << d.name << (stream ? " stream: " : " file: ") << status.error().message;
            EXPECT_EQ(status.error().system_error, 0) << d.name;
            EXPECT_EQ(read_file(dir.file("out.arrow")), "old") << d.name;
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.arrow", "out.arrow"}));
        }
    }
}

}  // namespace
}  // namespace velmoraine
