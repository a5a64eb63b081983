#include "file/file_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/number_text.h"
#include "file/predict_file.h"
#include "file_fixture.h"

namespace velmoraine {
namespace {

using testing::file_model;
using testing::file_rows;
using testing::TempDir;
using testing::write_arrow_input;
using testing::write_file;

// A CSV of `rows` rows and the offset where each record ends, the header's first.
struct CsvInput {
    std::string text;
    std::vector<std::size_t> ends;
};

CsvInput csv_input(std::size_t rows) {
    const auto r = file_rows(rows, 3);
    CsvInput input{"x,s\n", {4}};
    for (std::size_t i = 0; i < rows; ++i) {
        input.text += shortest_fixed(*r.x[i]) + "," + *r.s[i] + "\n";
        input.ends.push_back(input.text.size());
    }
    return input;
}

// Every step a prediction reports.
std::vector<FileProgressStep> steps_of(const SavedModel& model, const std::string& input,
                                       const std::string& output, std::uint64_t batch_size) {
    std::vector<FileProgressStep> steps;
    auto record = [&](FileProgressStep step) -> Status {
        steps.push_back(step);
        return {};
    };
    EXPECT_TRUE(predict_file(model, input, output, batch_size, false, record));
    return steps;
}

void expect_steps(const std::vector<FileProgressStep>& steps,
                  const std::vector<FileProgressStep>& expected, const std::string& name) {
    ASSERT_EQ(steps.size(), expected.size()) << name;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].rows, expected[i].rows) << name << " step " << i;
        EXPECT_DOUBLE_EQ(steps[i].fraction, expected[i].fraction) << name << " step " << i;
    }
}

TEST(FileProgress, CsvStepsAreRowsWrittenAndBytesConsumed) {
    TempDir dir;
    const SavedModel model = file_model(false);
    const CsvInput input = csv_input(5);
    // The last step is exactly 1 with or without a line end after the last record.
    for (const bool final_line_end : {true, false}) {
        const std::string text =
            final_line_end ? input.text : input.text.substr(0, input.text.size() - 1);
        write_file(dir.file("in.csv"), text);
        const double with_tail = static_cast<double>(text.size());
        const struct {
            std::uint64_t batch_size;
            std::vector<FileProgressStep> steps;
        } cases[] = {
            {2, {{2, input.ends[2] / with_tail}, {4, input.ends[4] / with_tail}, {5, 1.0}}},
            {5, {{5, 1.0}}},
            {100, {{5, 1.0}}},
        };
        for (const auto& c : cases) {
            expect_steps(steps_of(model, dir.file("in.csv"), dir.file("out.csv"), c.batch_size),
                         c.steps,
                         "batch_size " + std::to_string(c.batch_size) + " final line end " +
                             std::to_string(final_line_end));
        }
    }
    write_file(dir.file("header.csv"), "x,s\n");
    EXPECT_TRUE(steps_of(model, dir.file("header.csv"), dir.file("out.csv"), 2).empty());
}

TEST(FileProgress, ArrowStepsAreRowsWrittenAndInputBatchesDone) {
    TempDir dir;
    const SavedModel model = file_model(true);
    write_arrow_input(dir.file("in.arrow"), {10, 0, 7});
    // Slices 4, 4, 2 of the first batch, nothing of the empty one, 4, 3 of the last.
    const std::vector<FileProgressStep> expected = {
        {4, 0.4 / 3}, {8, 0.8 / 3}, {10, 1.0 / 3}, {10, 2.0 / 3}, {14, (2 + 4.0 / 7) / 3},
        {17, 1.0},
    };
    expect_steps(steps_of(model, dir.file("in.arrow"), dir.file("out.arrow"), 4), expected,
                 "batch_size 4");
    expect_steps(steps_of(model, dir.file("in.arrow"), dir.file("out.arrow"), 10),
                 {{10, 1.0 / 3}, {10, 2.0 / 3}, {17, 1.0}}, "batch_size 10");
}

TEST(FileProgress, AFailingHookStopsThePredictionWithItsMessage) {
    TempDir dir;
    const SavedModel model = file_model(false);
    write_file(dir.file("in.csv"), csv_input(5).text);
    write_arrow_input(dir.file("in.arrow"), {3, 2});
    const struct {
        const char* input;
        const char* output;
        std::vector<std::uint64_t> rows;  // the steps seen, the last one failing
    } cases[] = {
        {"in.csv", "out.csv", {2, 4}},
        {"in.arrow", "out.arrow", {2, 3}},  // slices 2 and 1 of the first batch
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> seen;
        auto stop_second = [&](FileProgressStep step) -> Status {
            seen.push_back(step.rows);
            return seen.size() < 2 ? Status{} : fail("stopped at " + std::to_string(step.rows));
        };
        const Status status =
            predict_file(model, dir.file(c.input), dir.file(c.output), 2, false, stop_second);
        ASSERT_FALSE(status) << c.input;
        EXPECT_EQ(status.error().message, "stopped at " + std::to_string(c.rows.back()));
        EXPECT_EQ(seen, c.rows) << c.input << ": no batch after the failure";
    }
}

}  // namespace
}  // namespace velmoraine
