#include "compiled/run_embedded_predict.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "common/quote.h"
#include "file/predict_file.h"
#include "model/saved_model.h"

namespace velmoraine {
namespace {

constexpr std::string_view batch_size_option = "--batch-size";

Result<std::uint64_t> parse_batch_size(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or space but would stop early at any other character.
    if (text.empty() || error != std::errc() || stop != end) {
        return fail("invalid batch size " + quoted_name(text) +
                    ": expected a whole number of rows");
    }
    return value;
}

}  // namespace

Result<PredictorCommand> parse_predictor_command(std::span<const char* const> arguments) {
    PredictorCommand command;
    std::vector<std::string_view> files;
    bool options = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (!options || !argument.starts_with("-") || argument == "-") {
            files.push_back(argument);
        } else if (argument == "--") {
            options = false;
        } else if (argument == "-h" || argument == "--help") {
            command.help = true;
        } else if (argument == "--proba") {
            command.proba = true;
        } else if (argument == batch_size_option || argument.starts_with("--batch-size=")) {
            std::string_view value;
            if (argument != batch_size_option) {
                value = argument.substr(batch_size_option.size() + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return fail("--batch-size needs a number of rows");
            }
            Result<std::uint64_t> rows = parse_batch_size(value);
            if (!rows) {
                return std::unexpected(std::move(rows).error());
            }
            command.batch_size = *rows;
        } else {
            return fail("unknown option " + quoted_name(argument) + " (see --help)");
        }
    }
    if (command.help) {
        return command;
    }
    if (files.size() != 2) {
        return fail(std::string(files.size() < 2 ? "missing" : "too many") +
                    " file names: expected INPUT and OUTPUT (see --help)");
    }
    command.input = files[0];
    command.output = files[1];
    return command;
}

std::string predictor_usage(std::string_view program) {
    const std::string name(program.empty() ? std::string_view("velmoraine-embedded") : program);
    return "usage: " + name +
           " INPUT OUTPUT [--batch-size N] [--proba]\n"
           "\n"
           "Predicts every row of INPUT into OUTPUT with the model built into this program.\n"
           "INPUT and OUTPUT are both CSV files, or both Arrow IPC files (named .arrow or\n"
           ".feather). INPUT has a column for each of the model's inputs; OUTPUT gets the\n"
           "column \"prediction\", or with --proba one column \"proba_\" + label per class.\n"
           "\n"
           "  --batch-size N  predict N rows at a time (default 65536)\n"
           "  --proba         class probabilities instead of labels (classification models)\n"
           "  -h, --help      show this text\n"
           "  --              end of options: the remaining arguments are file names\n";
}

Status run_embedded_predict(std::span<const std::uint8_t> model,
                            std::span<const char* const> arguments) {
    Result<PredictorCommand> command = parse_predictor_command(arguments);
    if (!command) {
        return std::unexpected(std::move(command).error());
    }
    if (command->help) {
        const std::string usage = predictor_usage(arguments.empty() ? "" : arguments[0]);
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return {};
    }
    Result<SavedModel> loaded = SavedModel::from_bytes(model);
    if (!loaded) {
        return fail("embedded model is invalid: " + loaded.error().message);
    }
    if (command->proba && std::holds_alternative<saved::Regression>(loaded->model)) {
        return fail("--proba needs a classification model; this one is a regression model");
    }
    return predict_file(*loaded, command->input, command->output, command->batch_size,
                        command->proba);
}

}  // namespace velmoraine
