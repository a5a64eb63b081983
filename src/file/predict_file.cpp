#include "file/predict_file.h"

#include <sys/stat.h>

#include <string>

#include "file/file_batch.h"
#include "file/predict_arrow.h"
#include "file/predict_csv.h"

namespace velmoraine {
namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) {
            return false;
        }
    }
    return true;
}

// True when both paths name one existing file (also through links): predicting would then
// truncate the input before reading it.
bool same_file(std::string_view input, std::string_view output) {
    struct stat a{};
    struct stat b{};
    return ::stat(std::string(input).c_str(), &a) == 0 &&
           ::stat(std::string(output).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

bool is_arrow(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    return equals_ignoring_ascii_case(extension, "arrow") ||
           equals_ignoring_ascii_case(extension, "feather");
}

Status predict_file(const ModelView& model, std::string_view input, std::string_view output,
                    std::uint64_t batch_size, bool proba, FileProgress progress) {
    const bool arrow_input = is_arrow(input);
    if (arrow_input != is_arrow(output)) {
        return fail("Arrow prediction currently requires both input and output to be Arrow");
    }
    VLM_TRY(check_file_model(model));
    if (same_file(input, output)) {
        return fail("input and output are the same file");
    }
    return arrow_input ? predict_arrow(model, input, output, batch_size, proba, progress)
                       : predict_csv(model, input, output, batch_size, proba, progress);
}

}  // namespace velmoraine
