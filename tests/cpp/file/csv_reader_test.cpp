#include "file/csv_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <tuple>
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
    std::vector<std::uint64_t> lines;  // of each data record, by read_batches
};

ReadOutcome read_all(const std::string& text, std::size_t block,
                     std::size_t max_field = CsvReader::max_field_size) {
    testing::TempDir dir;
    const std::string path = dir.file("in.csv");
    testing::write_file(path, text);
    ReadOutcome out;
    auto reader = CsvReader::open(path, block, max_field);
    if (!reader) {
        out.error = reader.error().error.message;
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

// The same through read_batch with batches of `max_rows` records: the header, then each
// record rebuilt from the columns (every field, in reverse order, to show the positions).
ReadOutcome read_batches(const std::string& text, std::size_t block, std::size_t max_rows) {
    testing::TempDir dir;
    const std::string path = dir.file("in.csv");
    testing::write_file(path, text);
    ReadOutcome out;
    auto reader = CsvReader::open(path, block);
    if (!reader) {
        out.error = reader.error().error.message;
        return out;
    }
    const std::size_t n = reader->header().size();
    out.records.push_back(reader->header());
    std::vector<std::size_t> positions;
    for (std::size_t k = n; k > 0; --k) {
        positions.push_back(k - 1);
    }
    std::vector<ColumnText> columns(n);
    for (;;) {
        Result<std::size_t> rows = reader->read_batch(max_rows, positions, columns);
        if (!rows) {
            out.error = rows.error().message;
            return out;
        }
        if (*rows == 0) {
            return out;
        }
        EXPECT_LE(*rows, max_rows);
        const std::span<const std::uint64_t> lines = reader->batch_lines();
        EXPECT_TRUE(lines.empty() || lines.size() == *rows);
        for (std::size_t r = 0; r < *rows; ++r) {
            out.lines.push_back(lines.empty() ? reader->batch_line() + r : lines[r]);
            std::vector<std::string> record(n);
            for (std::size_t k = 0; k < n; ++k) {
                const ColumnText& column = columns[k];
                EXPECT_EQ(column.rows(), *rows);
                record[positions[k]] = std::string(column.bytes.data() + column.offsets[r],
                                                   column.offsets[r + 1] - column.offsets[r]);
            }
            out.records.push_back(std::move(record));
        }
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
        {"CRLF inside quotes",
         "a,b\r\n\"x\r\ny\",2\r\n3,\"\r\n\"\r\n",
         {{"a", "b"}, {"x\r\ny", "2"}, {"3", "\r\n"}}},
        {"CR line ends", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n\"\",x,\n", {{"a", "b", "c"}, {"", "", ""}, {"", "x", ""}}},
        {"blank lines are records of one empty field",
         "a\n\n1\r\n\r\n\n2\n\n",
         {{"a"}, {""}, {"1"}, {""}, {""}, {"2"}, {""}}},
        {"a blank header", "\n\r\n", {{""}, {""}}},
        {"blank lines ended by CR", "a\r\r1\r", {{"a"}, {""}, {"1"}}},
        {"quoted empty single field", "a\n\"\"\n", {{"a"}, {""}}},
        {"closing quote at the end", "a,b\n1,\"2\"", {{"a", "b"}, {"1", "2"}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "a\n1\n",
         {{"a"}, {"1"}}},
        {"multibyte text",
         "na\xC3\xAFve,b\n\xE2\x82\xAC,\xF0\x9F\x98\x80\n",
         {{"na\xC3\xAFve", "b"}, {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}}},
        {"NUL inside a field", std::string("a\nx\0y\n", 6), {{"a"}, {std::string("x\0y", 3)}}},
        {"header only", "a,b\n", {{"a", "b"}}},
        {"long records, commas at every place of 16 bytes",
         "a,b,c,d,e\n0123456789abcde,,0123456789abcdef,x,\n,0123456789abcd,,,"
         "0123456789abcdef0123456789\n\"q\",0123456789abcdef0,,,y\n",
         {{"a", "b", "c", "d", "e"},
          {"0123456789abcde", "", "0123456789abcdef", "x", ""},
          {"", "0123456789abcd", "", "", "0123456789abcdef0123456789"},
          {"q", "0123456789abcdef0", "", "", "y"}}},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : blocks) {
            const ReadOutcome out = read_all(c.text, block);
            EXPECT_EQ(out.error, "") << c.name << ", block " << block;
            EXPECT_EQ(out.records, c.records) << c.name << ", block " << block;
            for (const std::size_t max_rows : {1, 2, 1000}) {
                const ReadOutcome batched = read_batches(c.text, block, max_rows);
                EXPECT_EQ(batched.error, "") << c.name << ", block " << block;
                EXPECT_EQ(batched.records, c.records) << c.name << ", batches of " << max_rows;
            }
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
        {"too few fields", "a,b\n1,2\n3\n", 1, "line 3 has 1 fields, but the header has 2"},
        {"too many fields", "a,b\n1,2,3\n", 0, "line 2 has 3 fields, but the header has 2"},
        {"quote inside unquoted field", "a\nx\"y\n", 0,
         "line 2 has a double quote inside an unquoted field"},
        {"text after closing quote", "a\n1\n\"x\"y\n", 1,
         "line 3 has text after a closing double quote"},
        // A record is named by the line it begins on, after the line ends inside quotes.
        {"too few fields after a multi-line field", "a,b\n\"x\r\ny\n\",1\n3\n", 1,
         "line 5 has 1 fields, but the header has 2"},
        {"text after closing quote after CR line ends", "a\r\"1\r2\"\r\"x\"y\r", 1,
         "line 4 has text after a closing double quote"},
        {"quote never closed", "a\n1\n\"x\n", 1, "unclosed quote starting at line 3"},
        {"quote never closed after a multi-line field", "a,b\n\"1\r\n2\",\"x\n", 0,
         "unclosed quote starting at line 3"},
        // Line numbers count every line end, also those inside quotes and blank lines.
        {"blank line in two columns", "a,b\n1,2\n\n3,4\n", 1,
         "line 3 is blank, but the header has 2 fields"},
        {"blank line after quoted line ends", "a,b\r\n\"x\r\ny\",1\r\n\r\n", 1,
         "line 4 is blank, but the header has 2 fields"},
        {"blank line after CR line ends", "a,b\r1,2\r\r", 1,
         "line 3 is blank, but the header has 2 fields"},
        {"overlong encoding", "a\n1\n\xC0\xAF\n", 1, "byte 4 of the file is not valid UTF-8"},
        {"surrogate", "a\n1\n2\n\xED\xA0\x80\n", 2, "byte 6 of the file is not valid UTF-8"},
        {"sequence cut by the end", "a\n1\n\xE2\x82", 1, "byte 4 of the file is not valid UTF-8"},
        // The first fault in row order wins, whichever step finds it.
        {"field count before bad text", "a\n1\n2,3\n\xFF\n", 1,
         "line 3 has 2 fields, but the header has 1"},
        {"bad text before a field count", "a\n1\n\xFF\n2,3\n", 1,
         "byte 4 of the file is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : blocks) {
            const ReadOutcome out = read_all(c.text, block);
            EXPECT_EQ(out.error, c.error) << c.name << ", block " << block;
            EXPECT_EQ(out.records.size(), c.good_rows + 1) << c.name << ", block " << block;
            // A batch holding the faulty row fails whole; the batches before it are read.
            for (const std::size_t max_rows : {1, 2, 1000}) {
                const ReadOutcome batched = read_batches(c.text, block, max_rows);
                EXPECT_EQ(batched.error, c.error) << c.name << ", batches of " << max_rows;
                EXPECT_EQ(batched.records.size(), 1 + c.good_rows / max_rows * max_rows)
                    << c.name << ", batches of " << max_rows;
            }
        }
    }
}

// The line each record begins on, the header's being line 1: one more than the record
// before, unless a quoted field of that one holds line ends (LF, CR LF or CR, once each).
TEST(CsvReader, BatchesTellTheLinesTheirRecordsBeginOn) {
    const std::pair<std::string, std::vector<std::uint64_t>> cases[] = {
        {"a\n1\n2\n3", {2, 3, 4}},
        {"a,b\r\n1,2\r\n\"x\r\ny\",2\r\n3,4\r\n", {2, 3, 5}},
        {"a\n\"\n\n\"\n\"\r\r\n\"\n4\n", {2, 5, 8}},
        {"a\r\"x\ry\"\r\"\"\"\"\r5", {2, 4, 5}},
        {"a\n\n\"\n\"\n\n", {2, 3, 5}},  // blank lines of one column are records
    };
    for (const auto& [text, lines] : cases) {
        for (const std::size_t block : blocks) {
            for (const std::size_t max_rows : {1, 2, 1000}) {
                const ReadOutcome out = read_batches(text, block, max_rows);
                EXPECT_EQ(out.error, "") << text;
                EXPECT_EQ(out.lines, lines)
                    << text << ", block " << block << ", batches of " << max_rows;
            }
        }
    }
}

TEST(CsvReader, HeaderFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file is empty"},
        {"a,\"b\n", "unclosed quote starting at line 1"},
        {"\xFF\n", "byte 0 of the file is not valid UTF-8"},
    };
    for (const auto& [text, error] : cases) {
        const ReadOutcome out = read_all(text, 4);
        EXPECT_EQ(out.error, error) << text;
        EXPECT_TRUE(out.records.empty());
    }
    // Failures to open keep the system's error number; a directory is refused at once.
    testing::TempDir dir;
    const std::tuple<std::string, int, std::string> unopened[] = {
        {"/nonexistent/in.csv", ENOENT, "No such file or directory"},
        {dir.file(""), EISDIR, "Is a directory"},
    };
    for (const auto& [path, number, message] : unopened) {
        const auto reader = CsvReader::open(path);
        ASSERT_FALSE(reader) << path;
        EXPECT_EQ(reader.error().stage, CsvReader::Stage::open);
        EXPECT_EQ(reader.error().error.message, message);
        EXPECT_EQ(reader.error().error.system_error, number);
    }
}

TEST(CsvReader, BatchesOfManyRecordsSplitInPiecesKeepTheirOrder) {
    std::string text = "k,v\n";
    Records expected = {{"k", "v"}};
    for (int i = 0; i < 20000; ++i) {
        const std::string v = i % 3 == 0 ? "q\"" + std::to_string(i) : std::to_string(i * 7);
        text += std::to_string(i) + "," + (i % 3 == 0 ? "\"q\"\"" + std::to_string(i) + "\"" : v) +
                (i % 2 ? "\r\n" : "\n");
        expected.push_back({std::to_string(i), v});
    }
    for (const std::size_t max_rows : {20000, 7777}) {
        const ReadOutcome out = read_batches(text, 4096, max_rows);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.records, expected);
    }
    text += "x\n";  // a fault in the last piece of the batch
    const ReadOutcome out = read_batches(text, 4096, 30000);
    EXPECT_EQ(out.error, "line 20002 has 1 fields, but the header has 2");
}

TEST(CsvReader, RecordsLongerThanTheBlockGrowTheBuffer) {
    const std::string long_field(100000, 'x');
    const std::string text = "a,b\n\"" + long_field + "\"\"\"," + long_field + "\n1,2\n";
    const ReadOutcome out = read_all(text, 16);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.records, (Records{{"a", "b"}, {long_field + "\"", long_field}, {"1", "2"}}));
}

TEST(CsvReader, FieldsAreLimitedInSize) {
    auto too_long = [](int line) {
        return "field at line " + std::to_string(line) +
               " exceeds the maximum field size of 8 bytes";
    };
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: read whole
    } cases[] = {
        {"at the limit", "a,b\n12345678,\"1234\"\"56\"\n", ""},
        {"unquoted", "a,b\n1,123456789\n", too_long(2)},
        {"unquoted, past 16 bytes", "a,b,c\n1234567,12345678,123456789\n", too_long(2)},
        {"quoted", "a,b\n\"x\ny\",\"123456789\"\n", too_long(3)},
        {"header", "a,bcdefghij\n1,2\n", too_long(1)},
        {"quote never closed", "a\n1\n\"" + std::string(100, 'x'), too_long(3)},
        {"quote never closed, short", "a\n1\n\"xy", "unclosed quote starting at line 3"},
    };
    for (const auto& c : cases) {
        for (const std::size_t block : blocks) {
            EXPECT_EQ(read_all(c.text, block, 8).error, c.error) << c.name << ", block " << block;
        }
    }
}

// An unclosed quote fails once the open field outgrows the limit: the reader stops reading
// there instead of holding everything up to the end of the input.
TEST(CsvReader, AnUnclosedQuoteStopsTheReadingAtTheLimit) {
    ::signal(SIGPIPE, SIG_IGN);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    constexpr std::size_t limit = 4096;
    constexpr std::size_t total = 1000 * limit;
    std::size_t written = 0;
    std::thread writer([&] {
        const std::string head = "a\n\"";
        (void)!::write(pipe_ends[1], head.data(), head.size());
        const std::string chunk(limit, 'x');
        while (written < total) {
            const ssize_t n = ::write(pipe_ends[1], chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(pipe_ends[1]);
    });
    {
        auto reader = CsvReader::open("/proc/self/fd/" + std::to_string(pipe_ends[0]), 1024, limit);
        ASSERT_TRUE(reader);
        ::close(pipe_ends[0]);
        std::vector<std::string_view> fields;
        const Result<bool> next = reader->next(fields);
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().message,
                  "field at line 2 exceeds the maximum field size of 4096 bytes");
    }
    writer.join();
    EXPECT_LT(written, total / 2);
}

}  // namespace
}  // namespace velmoraine
