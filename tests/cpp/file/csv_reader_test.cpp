#include "file/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_fixture.h"

namespace velmoraine {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of `text`, header first, read with blocks of `block` bytes; or the message of
// the failure after the records before it.
struct ReadOutcome {
    Records records;
    std::string error;
};

ReadOutcome read_all(const std::string& text, std::size_t block) {
    testing::TempDir dir;
    const std::string path = dir.file("in.csv");
    testing::write_file(path, text);
    ReadOutcome out;
    auto reader = CsvReader::open(path, block);
    if (!reader) {
        out.error = reader.error().message;
        return out;
    }
    out.records.push_back(reader->header());
    std::vector<std::string_view> fields;
    for (;;) {
        Result<bool> more = reader->next(fields);
        if (!more) {
            out.error = more.error().message;
            return out;
        }
        if (!*more) {
            return out;
        }
        out.records.emplace_back(fields.begin(), fields.end());
    }
}

// Small blocks put every record and field boundary at a block's end somewhere.
constexpr std::size_t blocks[] = {1, 2, 3, 5, 8, 13, CsvReader::default_block};

TEST(CsvReader, ReadsRecordsByTheQuotingRules) {
    struct Case {
        const char* name;
        std::string text;
        Records records;
    };
    const Case cases[] = {
        {"plain", "a,b\n1,2\n3,4\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"quoted comma", "a,b\n\"1,5\",2\n", {{"a", "b"}, {"1,5", "2"}}},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n\"\"\"\"\n", {{"a"}, {"say \"hi\""}, {"\""}}},
        {"CRLF inside quotes", "a,b\r\n\"x\r\ny\",2\r\n3,\"\r\n\"\r\n",
         {{"a", "b"}, {"x\r\ny", "2"}, {"3", "\r\n"}}},
        {"CR line ends", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n\"\",x,\n", {{"a", "b", "c"}, {"", "", ""}, {"", "x", ""}}},
        {"blank lines skipped", "a\n\n1\r\n\r\n\n2\n\n", {{"a"}, {"1"}, {"2"}}},
        {"quoted empty single field", "a\n\"\"\n", {{"a"}, {""}}},
        {"closing quote at the end", "a,b\n1,\"2\"", {{"a", "b"}, {"1", "2"}}},
        {"byte order mark", "\xEF\xBB\xBF" "a\n1\n", {{"a"}, {"1"}}},
        {"multibyte text", "na\xC3\xAFve,b\n\xE2\x82\xAC,\xF0\x9F\x98\x80\n",
         {{"na\xC3\xAFve", "b"}, {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}}},
        {"NUL inside a field", std::string("a\nx\0y\n", 6), {{"a"}, {std::string("x\0y", 3)}}},
        {"header only", "a,b\n", {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : blocks) {
            const ReadOutcome out = read_all(c.text, block);
            EXPECT_EQ(out.error, "") << c.name << ", block " << block;
            EXPECT_EQ(out.records, c.records) << c.name << ", block " << block;
        }
    }
}

TEST(CsvReader, FaultsAreReportedAtTheirRowAfterTheRowsBefore) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t good_rows;  // data rows read before the failure
        std::string error;
    };
    const Case cases[] = {
        {"too few fields", "a,b\n1,2\n3\n", 1, "row 1 has 1 fields, but the header has 2"},
        {"too many fields", "a,b\n1,2,3\n", 0, "row 0 has 3 fields, but the header has 2"},
        {"quote inside unquoted field", "a\nx\"y\n", 0,
         "row 0 has a double quote inside an unquoted field"},
        {"text after closing quote", "a\n1\n\"x\"y\n", 1,
         "row 1 has text after a closing double quote"},
        {"quote never closed", "a\n1\n\"x\n", 1, "row 1 has a double quote that is never closed"},
        {"overlong encoding", "a\n1\n\xC0\xAF\n", 1, "byte 4 of the file is not valid UTF-8"},
        {"surrogate", "a\n1\n2\n\xED\xA0\x80\n", 2, "byte 6 of the file is not valid UTF-8"},
        {"sequence cut by the end", "a\n1\n\xE2\x82", 1, "byte 4 of the file is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : blocks) {
            const ReadOutcome out = read_all(c.text, block);
            EXPECT_EQ(out.error, c.error) << c.name << ", block " << block;
            EXPECT_EQ(out.records.size(), c.good_rows + 1) << c.name << ", block " << block;
        }
    }
}

TEST(CsvReader, HeaderFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file is empty"},
        {"\n\r\n", "the file is empty"},
        {"a,\"b\n", "the header has a double quote that is never closed"},
        {"\xFF\n", "byte 0 of the file is not valid UTF-8"},
    };
    for (const auto& [text, error] : cases) {
        const ReadOutcome out = read_all(text, 4);
        EXPECT_EQ(out.error, error) << text;
        EXPECT_TRUE(out.records.empty());
    }
    const auto missing = CsvReader::open("/nonexistent/in.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, CsvReader::Stage::open);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(CsvReader, RecordsLongerThanTheBlockGrowTheBuffer) {
    const std::string long_field(100000, 'x');
    const std::string text = "a,b\n\"" + long_field + "\"\"\"," + long_field + "\n1,2\n";
    const ReadOutcome out = read_all(text, 16);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.records, (Records{{"a", "b"}, {long_field + "\"", long_field}, {"1", "2"}}));
}

}  // namespace
}  // namespace velmoraine
