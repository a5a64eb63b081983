#include "compiled/run_embedded_predict.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../file/file_fixture.h"
#include "compiled_fixture.h"
#include "file/predict_file.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

Result<PredictorCommand> parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "velmoraine-embedded");
    return parse_predictor_command(arguments);
}

TEST(PredictorCommandLine, ReadsFilesAndOptionsInAnyOrder) {
    const struct {
        std::vector<const char*> arguments;
        PredictorCommand command;
    } cases[] = {
        {{"in.csv", "out.csv"}, {false, "in.csv", "out.csv", 65536, false}},
        {{"--proba", "in", "out", "--batch-size", "10"}, {false, "in", "out", 10, true}},
        {{"in", "--batch-size=7", "out"}, {false, "in", "out", 7, false}},
        {{"--batch-size", "0", "in", "out"}, {false, "in", "out", 0, false}},
        {{"-", "out"}, {false, "-", "out", 65536, false}},
        {{"--", "-in", "--proba"}, {false, "-in", "--proba", 65536, false}},
        {{"in", "--help"}, {true, "", "", 65536, false}},
        {{"-h"}, {true, "", "", 65536, false}},
    };
    for (const auto& c : cases) {
        const Result<PredictorCommand> command = parse(c.arguments);
        ASSERT_TRUE(command) << c.arguments[0] << ": " << command.error().message;
        EXPECT_EQ(command->help, c.command.help) << c.arguments[0];
        EXPECT_EQ(command->input, c.command.input) << c.arguments[0];
        EXPECT_EQ(command->output, c.command.output) << c.arguments[0];
        EXPECT_EQ(command->batch_size, c.command.batch_size) << c.arguments[0];
        EXPECT_EQ(command->proba, c.command.proba) << c.arguments[0];
    }
}

TEST(PredictorCommandLine, NamesTheFirstFault) {
    const struct {
        std::vector<const char*> arguments;
        std::string message;
    } cases[] = {
        {{}, "missing file names: expected INPUT and OUTPUT (see --help)"},
        {{"in"}, "missing file names: expected INPUT and OUTPUT (see --help)"},
        {{"a", "b", "c"}, "too many file names: expected INPUT and OUTPUT (see --help)"},
        {{"a", "b", "--batch-size"}, "--batch-size needs a number of rows"},
        {{"a", "b", "--batch-size", "-1"},
         "invalid batch size \"-1\": expected a whole number of rows"},
        {{"a", "b", "--batch-size=12x"},
         "invalid batch size \"12x\": expected a whole number of rows"},
        {{"a", "b", "--batch-size="}, "invalid batch size \"\": expected a whole number of rows"},
        {{"a", "b", "--batch-size", "18446744073709551616"},
         "invalid batch size \"18446744073709551616\": expected a whole number of rows"},
        {{"--frobnicate", "a", "b"}, "unknown option \"--frobnicate\" (see --help)"},
        {{"a", "b", "--unknown\n"}, "unknown option \"--unknown\\n\" (see --help)"},
    };
    for (const auto& c : cases) {
        const Result<PredictorCommand> command = parse(c.arguments);
        ASSERT_FALSE(command) << c.message;
        EXPECT_EQ(command.error().message, c.message);
    }
}

class EmbeddedPredict : public testing::ScratchDirectory {
protected:
    Status run(const SavedModel& model, std::vector<const char*> arguments) {
        const std::vector<std::uint8_t> bytes = *model.to_bytes();
        arguments.insert(arguments.begin(), "velmoraine-embedded");
        return run_embedded_predict(bytes, arguments);
    }

    std::string path(const char* name) const { return (dir / name).string(); }
};

// The program's run of each command line writes what predict_file writes for it.
TEST_F(EmbeddedPredict, PredictsAsPredictFileWithTheOptionsGiven) {
    write_text(dir / "in.csv",
               "s,x\n"
               "a,1.5\n"
               "b,-2\n"
               "c,0.25\n"
               "a,7\n"
               "b,\"3\"\n");
    const struct {
        bool classification;
        std::vector<const char*> options;
        std::uint64_t batch_size;
        bool proba;
    } cases[] = {
        {false, {}, 65536, false},
        {false, {"--batch-size", "2"}, 2, false},
        {true, {}, 65536, false},
        {true, {"--proba", "--batch-size=1"}, 1, true},
    };
    for (const auto& c : cases) {
        const SavedModel model = testing::file_model(c.classification);
        const std::string in = path("in.csv");
        const std::string out = path("out.csv");
        std::vector<const char*> arguments = {in.c_str(), out.c_str()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Status ran = run(model, arguments);
        ASSERT_TRUE(ran) << ran.error().message;
        ASSERT_TRUE(predict_file(model, in, path("expected.csv"), c.batch_size, c.proba));
        const std::string written = read_text(out);
        EXPECT_EQ(written, read_text(dir / "expected.csv"));
        EXPECT_EQ(std::ranges::count(written, '\n'), 6);
    }
}

TEST_F(EmbeddedPredict, RefusesABadModelAndProbabilitiesOfARegression) {
    write_text(dir / "in.csv", "s,x\na,1\n");
    const std::string in = path("in.csv");
    const std::string out = path("out.csv");
    const Status proba = run(testing::file_model(false), {in.c_str(), out.c_str(), "--proba"});
    ASSERT_FALSE(proba);
    EXPECT_EQ(proba.error().message,
              "--proba needs a classification model; this one is a regression model");
    const std::vector<std::uint8_t> truncated(7, 0);
    const char* arguments[] = {"velmoraine-embedded", in.c_str(), out.c_str()};
    const Status bad = run_embedded_predict(truncated, arguments);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "embedded model is invalid: unsupported or malformed Velmoraine model");
    EXPECT_FALSE(fs::exists(out));
}

// The program's exit status: a bad command line is a usage error (2), as on the command line
// of the Python package; a failed prediction is 1, and the old output stays.
TEST_F(EmbeddedPredict, ProgramStatusesTellUsageErrorsFromFailures) {
    write_text(dir / "in.csv", "s,x\na,1\nb,\"2\n");
    write_text(dir / "out.csv", "old");
    const std::vector<std::uint8_t> bytes = *testing::file_model(false).to_bytes();
    const std::string in = path("in.csv");
    const std::string out = path("out.csv");
    const std::string absent = path("absent.csv");
    const struct {
        std::vector<const char*> arguments;
        int status;
    } cases[] = {
        {{"velmoraine-embedded", "in.csv"}, 2},
        {{"velmoraine-embedded", in.c_str(), out.c_str(), "--frobnicate"}, 2},
        {{"velmoraine-embedded", in.c_str(), out.c_str(), "--batch-size", "x"}, 2},
        {{"velmoraine-embedded", in.c_str(), out.c_str()}, 1},
        {{"velmoraine-embedded", absent.c_str(), out.c_str()}, 1},
        {{"velmoraine-embedded", in.c_str(), out.c_str(), "--batch-size", "0"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_predictor_program(bytes, c.arguments), c.status) << c.arguments.back();
        EXPECT_EQ(read_text(dir / "out.csv"), "old");
    }
}

// An interrupt stops the program after a batch, with the status a shell gives a process the
// signal ended, and leaves neither output nor temporary file behind.
TEST_F(EmbeddedPredict, AnInterruptStopsTheProgramAndRemovesItsOutput) {
    std::string text = "s,x\n";
    for (int i = 0; i < 50000; ++i) {
        text += "a," + std::to_string(i % 10) + "\n";
    }
    write_text(dir / "in.csv", text);
    const std::vector<std::uint8_t> bytes = *testing::file_model(false).to_bytes();
    const std::string in = path("in.csv");
    const std::string out = path("out.csv");
    const char* arguments[] = {"velmoraine-embedded", in.c_str(), out.c_str(), "--batch-size=1"};
    // Until the program sets its handler, the signals sent are ignored.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction former{};
    ::sigaction(SIGINT, &ignore, &former);
    std::atomic<bool> done = false;
    std::thread interrupter([&] {
        while (!done) {
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int status = run_predictor_program(bytes, arguments);
    done = true;
    interrupter.join();
    ::sigaction(SIGINT, &former, nullptr);
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmoraine
