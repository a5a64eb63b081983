#include "compiled/run_embedded_predict.h"

#include <charconv>
#include <csignal>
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

// The signal that asked the predictor program to stop, 0 when none did. The only state a
// signal handler may safely touch; the program runs one prediction at a time.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
    stop_signal = signal;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM};

// Sends SIGINT and SIGTERM to note_stop_signal while it lives; the former handlers after.
class StopSignals {
public:
    StopSignals() {
        stop_signal = 0;
        struct sigaction action{};
        action.sa_handler = note_stop_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
            ::sigaction(stop_signals[i], &action, &former_[i]);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
            ::sigaction(stop_signals[i], &former_[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction former_[std::size(stop_signals)]{};
};

void print_failure(const Status& status) {
    const std::string& message = status.error().message;
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
}

Status run_command(std::span<const std::uint8_t> model, const PredictorCommand& command,
                   std::string_view program, FileProgress progress) {
    if (command.help) {
        const std::string usage = predictor_usage(program);
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return {};
    }
    Result<SavedModel> loaded = SavedModel::from_bytes(model);
    if (!loaded) {
        return fail("embedded model is invalid: " + loaded.error().message);
    }
    if (command.proba && std::holds_alternative<saved::Regression>(loaded->model)) {
        return fail("--proba needs a classification model; this one is a regression model");
    }
    return predict_file(*loaded, command.input, command.output, command.batch_size, command.proba,
                        progress);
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
            VLM_ASSIGN_OR_RETURN(std::uint64_t rows, parse_batch_size(value));
            command.batch_size = rows;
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
           "Each file's extension gives its format: CSV (.csv, .txt or none; an INPUT of any\n"
           "other extension is read as CSV), Arrow IPC (.arrow, .feather) or Parquet\n"
           "(.parquet). INPUT has a column for each of the model's inputs; OUTPUT gets the\n"
           "column \"prediction\", or with --proba one column \"proba_\" + label per class.\n"
           "\n"
           "  --batch-size N  predict N rows at a time (default 65536)\n"
           "  --proba         class probabilities instead of labels (classification models)\n"
           "  -h, --help      show this text\n"
           "  --              end of options: the remaining arguments are file names\n"
           "\n"
           "OUTPUT is replaced only once complete. Exit status: 0 on success, 2 for a bad\n"
           "command line, 1 when the prediction fails, 128 + the signal's number when an\n"
           "interrupt or termination signal stops it.\n";
}

Status run_embedded_predict(std::span<const std::uint8_t> model,
                            std::span<const char* const> arguments, FileProgress progress) {
    VLM_ASSIGN_OR_RETURN(PredictorCommand command, parse_predictor_command(arguments));
    return run_command(model, command, arguments.empty() ? "" : arguments[0], progress);
}

int run_predictor_program(std::span<const std::uint8_t> model,
                          std::span<const char* const> arguments) {
    constexpr int usage_status = 2;  // as argparse, and so the command line, exits
    Result<PredictorCommand> command = parse_predictor_command(arguments);
    if (!command) {
        print_failure(std::unexpected(std::move(command).error()));
        return usage_status;
    }
    const StopSignals signals;
    auto stop = [](FileProgressStep) -> Status {
        return stop_signal == 0 ? Status{} : fail("interrupted");
    };
    const Status status = run_command(model, *command, arguments.empty() ? "" : arguments[0], stop);
    // A signal that came after the last batch stopped nothing: the output is complete.
    if (!status && stop_signal != 0) {
        return 128 + stop_signal;
    }
    if (!status) {
        print_failure(status);
        return 1;
    }
    return 0;
}

}  // namespace velmoraine
