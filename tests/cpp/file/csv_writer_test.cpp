#include "file/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_fixture.h"

namespace velmoraine {
namespace {

TEST(CsvField, QuotesOnlyFieldsThatNeedIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},       {"", ""},
        {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\ny", "\"x\ny\""},     {"x\r", "\"x\r\""},
        {" padded ", " padded "}, {"tab\there", "tab\there"},
    };
    for (const auto& [field, text] : cases) {
        EXPECT_EQ(csv_field(field), text) << field;
    }
}

TEST(CsvWriter, WritesRecordsWithLineFeeds) {
    testing::TempDir dir;
    const std::string path = dir.file("out.csv");
    {
        Result<CsvWriter> writer = CsvWriter::create(path);
        ASSERT_TRUE(writer);
        const std::vector<std::string> header = {"proba_a", "proba_b,c"};
        const std::vector<std::string> empty = {""};
        const std::vector<std::string> two_empty = {"", ""};
        const std::vector<float> values = {0.25f, 1.0f, -0.0f, 1e-7f};
        std::string records;
        append_float_records(records, values, 2);
        ASSERT_TRUE(writer->write_record(header));
        ASSERT_TRUE(writer->write_record(empty));
        ASSERT_TRUE(writer->write_record(two_empty));
        ASSERT_TRUE(writer->write_raw(records));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(testing::read_file(path), "proba_a,\"proba_b,c\"\n\"\"\n,\n0.25,1.0\n-0.0,1e-7\n");
}

TEST(CsvWriter, OutputLargerThanTheBufferArrivesWhole) {
    testing::TempDir dir;
    const std::string path = dir.file("out.csv");
    std::vector<float> values(5001);
    std::string expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i) + 0.5f;
        expected += std::to_string(i) + ".5" + (i % 3 == 2 ? "\n" : ",");
    }
    const std::string big(3 * CsvWriter::buffer_size, 'z');
    expected += big + "\n";
    {
        Result<CsvWriter> writer = CsvWriter::create(path);
        ASSERT_TRUE(writer);
        std::string records;
        append_float_records(records, values, 3);
        ASSERT_TRUE(writer->write_raw(records));
        ASSERT_TRUE(writer->write_raw(big + "\n"));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(testing::read_file(path), expected);
}

TEST(CsvWriter, AWriterLeftUnfinishedStillWritesWhatItBuffered) {
    testing::TempDir dir;
    const std::string path = dir.file("out.csv");
    {
        Result<CsvWriter> writer = CsvWriter::create(path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_raw("prediction\n1.0\n"));
    }
    EXPECT_EQ(testing::read_file(path), "prediction\n1.0\n");
}

TEST(CsvWriter, CreateAndWriteFailuresCarryTheSystemsText) {
    const Result<CsvWriter> missing = CsvWriter::create("/nonexistent/out.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    Result<CsvWriter> full = CsvWriter::create("/dev/full");
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->write_raw("x\n"));  // buffered
    const Status finished = full->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message, "No space left on device");
}

}  // namespace
}  // namespace velmoraine
