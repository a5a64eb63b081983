// The standalone predictor's entry: its command line, and prediction with the model built
// into the program.
//
//   velmoraine-embedded INPUT OUTPUT [--batch-size N] [--proba]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "file/file_progress.h"

namespace velmoraine {

// What the command line asks for.
struct PredictorCommand {
    bool help = false;
    std::string input;
    std::string output;
    std::uint64_t batch_size = 65536;
    bool proba = false;
};

// Reads `arguments` (the program name first): two file names and the options, in any order;
// "--" ends the options. The first fault is the error.
[[nodiscard]] Result<PredictorCommand> parse_predictor_command(
    std::span<const char* const> arguments);

// The usage text of the program named `program`, ending in a line feed.
[[nodiscard]] std::string predictor_usage(std::string_view program);

// Loads the model from its file's bytes `model` (validated) and runs the command line
// `arguments`: predicts INPUT into OUTPUT with predict_file, or writes the usage to standard
// output for --help.
[[nodiscard]] Status run_embedded_predict(std::span<const std::uint8_t> model,
                                          std::span<const char* const> arguments,
                                          FileProgress progress = {});

// The predictor program's whole run, for its main(): run_embedded_predict, with a failure's
// text and a line feed on standard error. Gives the exit status: 0 on success, 2 for a bad
// command line, 1 for any other failure. An interrupt or termination signal during the
// prediction stops it after the current batch (the output is then left as it was) and gives
// 128 plus the signal's number, as a shell reports a process the signal ended.
[[nodiscard]] int run_predictor_program(std::span<const std::uint8_t> model,
                                        std::span<const char* const> arguments);

}  // namespace velmoraine
