#include "file/predict_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>

#include "common/number_text.h"
#include "common/quote.h"
#include "file/csv_reader.h"
#include "file/csv_writer.h"
#include "file/file_batch.h"
#include "file/file_format.h"
#include "file/float_text.h"
#include "file/from_batch.h"
#include "file/prediction_output.h"
#include "file_fixture.h"

namespace velmoraine {
namespace {

using testing::file_model;
using testing::file_rows;
using testing::FileRows;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The rows as CSV with the columns in the order "s", an unused "z", then "x".
std::string csv_of(const FileRows& rows) {
    std::string text = "s,z,x\n";
    for (std::size_t r = 0; r < rows.x.size(); ++r) {
        text += *rows.s[r] + ",\"un,used\"," + shortest_fixed(*rows.x[r]) + "\n";
    }
    return text;
}

// The data records of a CSV output, header first.
std::vector<std::vector<std::string>> csv_records(const std::string& path) {
    auto reader = CsvReader::open(path);
    EXPECT_TRUE(reader);
    std::vector<std::vector<std::string>> records = {reader->header()};
    std::vector<std::string_view> fields;
    while (reader->next(fields).value_or(false)) {
        records.emplace_back(fields.begin(), fields.end());
    }
    return records;
}

TEST(PredictFile, UnwritableFormatsAndUnfitModelsTouchNoFile) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_file(dir.file("data.csv"), csv_of(file_rows(3, 2)));
    // Refused before the input is opened: an absent input does not matter.
    for (const char* input : {"data.csv", "absent.parquet"}) {
        const Status status = predict_file(model, dir.file(input), dir.file("out.json"), 10, false);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message,
                  "cannot write a .json file: the output's extension must be one of .csv, .txt, "
                  ".arrow, .feather, .parquet (or none, for CSV)");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"data.csv"});
    }
    SavedModel short_classes = file_model(true);
    std::get<saved::Classification>(short_classes.model).classes.pop_back();
    for (const bool proba : {false, true}) {
        const Status status =
            predict_file(short_classes, dir.file("data.csv"), dir.file("out.csv"), 10, proba);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, "the model has 2 class labels for 3 classes");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
    // Predicting a file onto itself would truncate the input before reading it.
    std::filesystem::create_hard_link(dir.file("data.csv"), dir.file("link.csv"));
    const Status same = predict_file(model, dir.file("data.csv"), dir.file("link.csv"), 10, false);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message, "input and output are the same file");
    EXPECT_EQ(read_file(dir.file("data.csv")), csv_of(file_rows(3, 2)));
}

// Any input format into any output format: the rows, in the same order, predicted as
// predict_encoded predicts them, and written with the output names in the output's format.
TEST(PredictFile, EveryInputFormatIntoEveryOutputFormat) {
    TempDir dir;
    const FileRows rows = file_rows(300, 4);
    write_file(dir.file("in.csv"), csv_of(rows));
    const std::vector<std::optional<std::int64_t>> unused(300, 7);
    const auto batch = testing::batch(
        {"s", "z", "x"},
        {testing::strings(rows.s), testing::int64s(unused), testing::doubles(rows.x)});
    testing::write_arrow_file(dir.file("in.arrow"), {batch});
    testing::write_parquet_file(dir.file("in.parquet"), batch, 128);
    const char* const outputs[] = {"out.csv",   "out.txt",     "out",
                                   "out.arrow", "out.feather", "out.parquet"};
    for (const bool classification : {false, true}) {
        const SavedModel model = file_model(classification);
        for (const bool proba : {false, true}) {
            if (proba && !classification) {
                continue;
            }
            std::vector<std::vector<std::string>> expected = {output_names(model, proba)};
            if (const auto* m = std::get_if<saved::Regression>(&model.model)) {
                const auto values =
                    *predict_encoded(m->forest, m->encoder, *rows.batch(), m->metadata.markers);
                for (const float v : values) {
                    expected.push_back({float_text(v)});
                }
            } else if (const auto& c = std::get<saved::Classification>(model.model); proba) {
                const auto p =
                    *predict_proba_encoded(c.forest, c.encoder, *rows.batch(), c.metadata.markers);
                for (std::size_t r = 0; r < 300; ++r) {
                    expected.push_back(
                        {float_text(p[r * 3]), float_text(p[r * 3 + 1]), float_text(p[r * 3 + 2])});
                }
            } else {
                const auto classes =
                    *predict_encoded(c.forest, c.encoder, *rows.batch(), c.metadata.markers);
                for (const std::uint32_t k : classes) {
                    expected.push_back({class_text(c.classes[k])});
                }
            }
            for (const char* input : {"in.csv", "in.arrow", "in.parquet"}) {
                for (const std::string output : outputs) {
                    const std::string out = dir.file(output);
                    const Status status = predict_file(model, dir.file(input), out, 64, proba);
                    ASSERT_TRUE(status) << input << " " << output << ": " << status.error().message;
                    const bool csv = input_format(out) == FileFormat::csv;
                    EXPECT_EQ(testing::output_records(out, csv), expected)
                        << input << " " << output;
                    if (!csv) {
                        EXPECT_TRUE(testing::read_table(out)->schema()->Equals(
                            *output_schema(model, proba)))
                            << input << " " << output;
                    }
                }
            }
        }
    }
}

// Columns of `names`, each with two rows: x numbers, the others texts; as a batch, and as
// CSV text.
std::shared_ptr<arrow::RecordBatch> named_columns(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (const std::string& name : names) {
        arrays.push_back(name == "x" ? testing::doubles({1.5, -2}) : testing::strings({"a", "b"}));
    }
    return testing::batch(names, arrays);
}

std::string named_csv(const std::vector<std::string>& names) {
    std::string header;
    std::string first;
    std::string second;
    for (const std::string& name : names) {
        const bool x = name == "x";
        header += (header.empty() ? "" : ",") + csv_field(name);
        first += std::string(first.empty() ? "" : ",") + (x ? "1.5" : "a");
        second += std::string(second.empty() ? "" : ",") + (x ? "-2" : "b");
    }
    return header + "\n" + first + "\n" + second + "\n";
}

// An input naming a column twice is refused, whether the model reads it or not: which of the
// two the model would read cannot be told.
TEST(PredictFile, AnInputThatNamesAColumnTwiceIsRefused) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"x", "s", "x"}, "\"x\""},
        {{"s", "x", "s", "x", "s"}, "\"s\", \"x\""},
        {{"x", "z\"", "s", "z\""}, "\"z\\\"\""},
    };
    for (const auto& [names, duplicates] : cases) {
        write_file(dir.file("in.csv"), named_csv(names));
        testing::write_arrow_file(dir.file("in.arrow"), {named_columns(names)});
        testing::write_parquet_file(dir.file("in.parquet"), named_columns(names));
        for (const char* extension : {".csv", ".arrow", ".parquet"}) {
            const std::string out = dir.file(std::string("out") + extension);
            const Status status =
                predict_file(model, dir.file(std::string("in") + extension), out, 10, false);
            ASSERT_FALSE(status) << extension;
            EXPECT_EQ(status.error().message,
                      "input file has duplicate column names: " + duplicates)
                << extension;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST(PredictCsv, OutputsEqualPredictEncodedOnTheSameRows) {
    TempDir dir;
    const FileRows rows = file_rows(1000, 7);
    write_file(dir.file("data.csv"), csv_of(rows));
    const auto batch = rows.batch();
    for (const bool classification : {false, true}) {
        const SavedModel model = file_model(classification);
        for (const std::uint64_t batch_size : {1000u, 7u, 1u, 65536u}) {
            for (const bool proba : {false, true}) {
                const std::string out = dir.file("out.csv");
                ASSERT_TRUE(predict_file(model, dir.file("data.csv"), out, batch_size, proba));
                const auto records = csv_records(out);
                ASSERT_EQ(records.size(), 1001u);
                EXPECT_EQ(records[0], output_names(model, proba));
                std::vector<float> read;
                std::vector<std::string> labels;
                for (std::size_t r = 1; r < records.size(); ++r) {
                    for (const std::string& field : records[r]) {
                        labels.push_back(field);
                        read.push_back(parse_float32(field).value_or(-12345.0f));
                    }
                }
                if (!classification) {
                    const auto& m = std::get<saved::Regression>(model.model);
                    EXPECT_EQ(read,
                              *predict_encoded(m.forest, m.encoder, *batch, m.metadata.markers));
                } else if (proba) {
                    const auto& m = std::get<saved::Classification>(model.model);
                    EXPECT_EQ(read, *predict_proba_encoded(m.forest, m.encoder, *batch,
                                                           m.metadata.markers));
                } else {
                    const auto& m = std::get<saved::Classification>(model.model);
                    std::vector<std::string> expected;
                    const auto predicted =
                        predict_encoded(m.forest, m.encoder, *batch, m.metadata.markers);
                    for (const std::uint32_t c : *predicted) {
                        expected.push_back(class_text(m.classes[c]));
                    }
                    EXPECT_EQ(labels, expected);
                }
                if (!classification) {
                    break;  // proba means nothing for regression
                }
            }
        }
    }
}

TEST(PredictCsv, LabelAndProbabilityTexts) {
    TempDir dir;
    SavedModel model = file_model(true);
    write_file(dir.file("data.csv"), "x,s\n-2,a\n2,c\n");
    ASSERT_TRUE(predict_file(model, dir.file("data.csv"), dir.file("out.csv"), 10, true));
    const std::string proba = read_file(dir.file("out.csv"));
    EXPECT_EQ(proba.substr(0, proba.find('\n')), "proba_0,\"proba_a,\"\"b\"\"\",proba_true");
    // Labels of kind 2 read "true" and "false"; a label holding a comma is quoted.
    auto& classes = std::get<saved::Classification>(model.model).classes;
    classes = {{2, "0"}, {2, "1"}, {5, "x,y"}};
    ASSERT_TRUE(predict_file(model, dir.file("data.csv"), dir.file("out.csv"), 10, false));
    const auto batch =
        testing::batch({"x", "s"}, {testing::doubles({-2.0, 2.0}), testing::strings({"a", "c"})});
    const auto& m = std::get<saved::Classification>(model.model);
    const auto predicted = *predict_encoded(m.forest, m.encoder, *batch, m.metadata.markers);
    const std::string texts[] = {"false", "true", "\"x,y\""};
    EXPECT_EQ(read_file(dir.file("out.csv")),
              "prediction\n" + texts[predicted[0]] + "\n" + texts[predicted[1]] + "\n");
    classes = {{2, "0"}, {0, ""}, {1, "nan"}};
    ASSERT_TRUE(predict_file(model, dir.file("data.csv"), dir.file("out.csv"), 10, true));
    const std::string header = read_file(dir.file("out.csv"));
    EXPECT_EQ(header.substr(0, header.find('\n')), "proba_false,proba_,proba_nan");
}

TEST(PredictCsv, FailuresLeaveAnExistingOutputAsItWasAndNoTemporaryFile) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const std::string out = dir.file("out.csv");
    struct Case {
        const char* name;
        std::string input;  // the input's text, or nothing for a missing file
        std::uint64_t batch_size;
        std::string error;
    };
    const Case cases[] = {
        {"batch_size 0", "x,s\n1,a\n", 0, "batch_size must be greater than zero"},
        {"no input", "", 10,
         "could not open CSV " + quoted_name(dir.file("in.csv")) + ": No such file or directory"},
        {"blank header", "\n", 10, "prediction column \"x\" is missing"},
        {"missing column", "x,t\n1,a\n", 10, "prediction column \"s\" is missing"},
        {"wrong field count after a batch", "x,s\n1,a\n2\n", 1,
         "could not read CSV " + quoted_name(dir.file("in.csv")) +
             ": line 3 has 1 fields, but the header has 2"},
        {"blank line after a batch", "x,s\n1,a\n\n2,b\n", 1,
         "could not read CSV " + quoted_name(dir.file("in.csv")) +
             ": line 3 is blank, but the header has 2 fields"},
        {"unclosed quote", "x,s\n1,a\n2,\"b\n3,c\n", 1,
         "could not read CSV " + quoted_name(dir.file("in.csv")) +
             ": unclosed quote starting at line 3"},
        {"invalid UTF-8", "x,s\n1,a\n1,\xFF\n", 1,
         "could not read CSV " + quoted_name(dir.file("in.csv")) +
             ": byte 10 of the file is not valid UTF-8"},
        {"text in a numeric column", "x,s\n1,a\nabc,a\n", 1,
         "column \"x\" was numeric during training but row 3 holds \"abc\""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.file("in.csv"));
        if (!c.input.empty()) {
            write_file(dir.file("in.csv"), c.input);
        }
        for (const bool existing : {true, false}) {
            std::filesystem::remove(out);
            if (existing) {
                write_file(out, "old contents\n");
            }
            const Status status = predict_file(model, dir.file("in.csv"), out, c.batch_size, false);
            EXPECT_EQ(status ? "" : status.error().message, c.error) << c.name;
            EXPECT_EQ(std::filesystem::exists(out), existing) << c.name;
            if (existing) {
                EXPECT_EQ(read_file(out), "old contents\n") << c.name;
            }
            EXPECT_EQ(dir.names().size(), (c.input.empty() ? 0u : 1u) + existing) << c.name;
        }
    }
}

// A failing progress hook, a write failure part way (the file size limit stands in for a
// full disk) and a missing output directory end the prediction like a bad input does.
TEST(PredictFile, OutputsAppearWholeOrNotAtAll) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_file(dir.file("in.csv"), csv_of(file_rows(20000, 5)));
    testing::write_arrow_input(dir.file("in.arrow"), {6000, 6000, 8000});
    ::signal(SIGXFSZ, SIG_IGN);
    struct Case {
        const char* name;
        std::uint64_t file_size_limit;  // 0: none
        int stop_after;                 // the progress step that fails, or -1
        std::string error;
    };
    const Case cases[] = {
        {"progress fails", 0, 1, "stopped"},
        {"progress fails at the last batch", 0, 3, "stopped"},
        {"write fails part way", 50000, -1, "File too large"},
    };
    for (const char* extension : {".csv", ".arrow"}) {
        const std::string input = dir.file(std::string("in") + extension);
        const std::string out = dir.file(std::string("out") + extension);
        for (const Case& c : cases) {
            write_file(out, "old contents\n");
            int steps = 0;
            auto progress = [&](FileProgressStep) -> Status {
                return steps++ == c.stop_after ? fail("stopped") : Status{};
            };
            rlimit old_limit{};
            ::getrlimit(RLIMIT_FSIZE, &old_limit);
            if (c.file_size_limit != 0) {
                rlimit limit = old_limit;
                limit.rlim_cur = c.file_size_limit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const Status status = predict_file(model, input, out, 6000, false, progress);
            ::setrlimit(RLIMIT_FSIZE, &old_limit);
            ASSERT_FALSE(status) << c.name << extension;
            EXPECT_NE(status.error().message.find(c.error), std::string::npos)
                << status.error().message;
            EXPECT_EQ(read_file(out), "old contents\n") << c.name << extension;
            for (const std::string& name : dir.names()) {
                EXPECT_FALSE(name.starts_with(".tmp")) << c.name << extension << ": " << name;
            }
        }
        const std::string elsewhere = dir.file(std::string("none/out") + extension);
        const Status no_directory = predict_file(model, input, elsewhere, 6000, false);
        ASSERT_FALSE(no_directory);
        EXPECT_EQ(no_directory.error().message,
                  std::string(extension == std::string(".csv") ? "could not create output CSV "
                                                               : "could not create Arrow output ") +
                      quoted_name(elsewhere) + ": No such file or directory");
    }
}

// A failure of the operating system keeps its error number and names the file, on every
// format; an input that cannot be read as its format names the file and has none.
TEST(PredictFile, FailuresOfTheSystemKeepTheirErrorNumber) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const FileRows rows = file_rows(50, 3);
    write_file(dir.file("in.csv"), csv_of(rows));
    testing::write_arrow_file(dir.file("in.arrow"), {rows.batch()});
    testing::write_parquet_file(dir.file("in.parquet"), rows.batch());
    write_file(dir.file("bad.csv"), "x,s\n1\n");
    write_file(dir.file("bad.arrow"), "x,s\n1,a\n");
    write_file(dir.file("bad.parquet"), "PAR1");
    std::filesystem::create_directory(dir.file("folder.csv"));
    std::filesystem::create_directory(dir.file("folder.arrow"));
    std::filesystem::create_directory(dir.file("folder.parquet"));
    for (const char* out : {"full.csv", "full.arrow", "full.parquet"}) {
        std::filesystem::create_symlink("/dev/full", dir.file(out));
    }
    struct Case {
        std::string input, output;
        int system_error;
        std::string start;  // of the message
    };
    const auto in = [&](const char* name) { return quoted_name(dir.file(name)); };
    const Case cases[] = {
        {"absent.csv", "out.csv", ENOENT, "could not open CSV " + in("absent.csv") + ": "},
        {"absent.arrow", "out.csv", ENOENT, "could not open Arrow file " + in("absent.arrow")},
        {"absent.parquet", "out.csv", ENOENT,
         "could not open Parquet file " + in("absent.parquet")},
        {"folder.csv", "out.csv", EISDIR, "could not open CSV " + in("folder.csv")},
        {"folder.arrow", "out.csv", EISDIR, "could not open Arrow file " + in("folder.arrow")},
        {"folder.parquet", "out.csv", EISDIR,
         "could not open Parquet file " + in("folder.parquet")},
        {"in.parquet", "full.csv", ENOSPC, "could not finish output CSV " + in("full.csv")},
        {"in.csv", "full.arrow", ENOSPC, "could not write Arrow output " + in("full.arrow")},
        {"in.arrow", "full.parquet", ENOSPC,
         "could not create Parquet output " + in("full.parquet")},
        {"in.csv", "none/out.parquet", ENOENT,
         "could not create Parquet output " + in("none/out.parquet")},
        {"bad.csv", "out.csv", 0, "could not read CSV " + in("bad.csv")},
        {"bad.arrow", "out.csv", 0, "could not read Arrow file " + in("bad.arrow")},
        {"bad.parquet", "out.csv", 0, "could not read Parquet file " + in("bad.parquet")},
    };
    for (const Case& c : cases) {
        const Status status = predict_file(model, dir.file(c.input), dir.file(c.output), 16, false);
        ASSERT_FALSE(status) << c.input << " " << c.output;
        EXPECT_EQ(status.error().system_error, c.system_error) << status.error().message;
        EXPECT_TRUE(status.error().message.starts_with(c.start)) << status.error().message;
        if (c.system_error != 0) {
            EXPECT_TRUE(
                status.error().message.ends_with(": " + std::string(std::strerror(c.system_error))))
                << status.error().message;
        }
    }
}

// An output named through a link replaces the file the link names and keeps the link; an
// output that is a pipe is written straight into it.
TEST(PredictFile, LinksAreFollowedAndPipesWrittenDirectly) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_file(dir.file("in.csv"), csv_of(file_rows(3, 5)));
    ASSERT_TRUE(predict_file(model, dir.file("in.csv"), dir.file("expected.csv"), 2, false));
    const std::string expected = read_file(dir.file("expected.csv"));
    write_file(dir.file("target.csv"), "old contents\n");
    std::filesystem::create_symlink("target.csv", dir.file("link.csv"));
    ASSERT_TRUE(predict_file(model, dir.file("in.csv"), dir.file("link.csv"), 2, false));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
    EXPECT_EQ(read_file(dir.file("target.csv")), expected);

    ASSERT_EQ(::mkfifo(dir.file("pipe.csv").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = read_file(dir.file("pipe.csv")); });
    const Status status = predict_file(model, dir.file("in.csv"), dir.file("pipe.csv"), 2, false);
    reader.join();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(piped, expected);
    EXPECT_EQ(std::filesystem::status(dir.file("pipe.csv")).type(),
              std::filesystem::file_type::fifo);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"expected.csv", "in.csv", "link.csv",
                                                     "pipe.csv", "target.csv"}));
}

// The output gets the permission of a file created in its place: 0666 narrowed by the umask.
TEST(PredictFile, TheOutputsPermissionFollowsTheUmask) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_file(dir.file("in.csv"), csv_of(file_rows(3, 5)));
    testing::write_arrow_input(dir.file("in.arrow"), {3});
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        for (const char* extension : {".csv", ".arrow"}) {
            const std::string out = dir.file(std::string("out") + extension);
            const mode_t old_mask = ::umask(mask);
            const Status status =
                predict_file(model, dir.file(std::string("in") + extension), out, 2, false);
            ::umask(old_mask);
            ASSERT_TRUE(status) << status.error().message;
            struct stat info{};
            ASSERT_EQ(::stat(out.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << extension << " umask " << mask;
        }
    }
}

TEST(PredictCsv, RowNumbersInMessagesCountOverTheWholeFile) {
    TempDir dir;
    SavedModel model = file_model(false);
    std::get<saved::Regression>(model.model).metadata.markers[0] = SavedValue{3, "-999"};
    write_file(dir.file("in.csv"), "x,s\n1,a\n2,b\n3,c\n-999,a\n");
    const Status status = predict_file(model, dir.file("in.csv"), dir.file("out.csv"), 2, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "column \"x\" has a missing value at row 5, but had none during training");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));  // nor a part of it
}

// A fault is named by its row in the whole input, never by its place in a batch or a slice:
// in a CSV file the line its record begins on (here after a record whose quoted field spans
// two lines), in the others its row of the file, whatever its record batches, row groups and
// the batch size.
TEST(PredictFile, MessagesNumberAFaultsRowInTheWholeFile) {
    TempDir dir;
    const SavedModel model = file_model(false);
    constexpr std::size_t rows = 60000;
    constexpr std::size_t bad = 50000;
    constexpr std::size_t two_lines = 10;  // the row whose s holds a line end
    const struct {
        const char* name;
        std::optional<std::string> x;  // the bad row's x; nothing: missing
        std::string before, after;     // the message around the row's number
    } faults[] = {
        {"text in a number column", "abc", "column \"x\" was numeric during training but row ",
         " holds \"abc\""},
        {"missing value", std::nullopt, "column \"x\" has a missing value at row ",
         ", but had none during training"},
    };
    for (const auto& fault : faults) {
        std::vector<std::optional<std::string>> x(rows);
        std::vector<std::optional<std::string>> s(rows, "a");
        std::string csv = "x,s\n";
        for (std::size_t r = 0; r < rows; ++r) {
            x[r] = r == bad ? fault.x : shortest_fixed(static_cast<double>(r % 97) / 10.0);
            s[r] = r == two_lines ? "b\nc" : "a";
            csv += x[r].value_or("") + "," + csv_field(*s[r]) + "\n";
        }
        const auto batch = testing::batch({"x", "s"}, {testing::strings(x), testing::strings(s)});
        write_file(dir.file("in.csv"), csv);
        testing::write_arrow_file(dir.file("in.arrow"), testing::batches_of(batch, 7000));
        testing::write_arrow_stream(dir.file("in.stream.arrow"), testing::batches_of(batch, 7000));
        testing::write_parquet_file(dir.file("in.parquet"), batch, 30000);
        const std::pair<const char*, std::size_t> inputs[] = {
            {"in.csv", bad + 3}, {"in.arrow", bad}, {"in.stream.arrow", bad}, {"in.parquet", bad}};
        for (const auto& [input, row] : inputs) {
            for (const std::uint64_t batch_size : {4096u, 65536u}) {
                const Status status =
                    predict_file(model, dir.file(input), dir.file("out.csv"), batch_size, false);
                EXPECT_EQ(status ? "" : status.error().message,
                          fault.before + std::to_string(row) + fault.after)
                    << fault.name << ", " << input << ", batch size " << batch_size;
            }
        }
    }
}

TEST(PredictCsv, BatchesOfTwoTwoAndOneKeepTheInputOrder) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const FileRows rows = file_rows(5, 3);
    write_file(dir.file("in.csv"), csv_of(rows));
    ASSERT_TRUE(predict_file(model, dir.file("in.csv"), dir.file("out.csv"), 2, false));
    const auto& m = std::get<saved::Regression>(model.model);
    std::string expected = "prediction\n";
    const auto predicted = predict_encoded(m.forest, m.encoder, *rows.batch(), m.metadata.markers);
    for (const float v : *predicted) {
        expected += float_text(v) + "\n";
    }
    EXPECT_EQ(read_file(dir.file("out.csv")), expected);
}

}  // namespace
}  // namespace velmoraine
