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
                                          std::span<const char* const> arguments);

}  // namespace velmoraine
