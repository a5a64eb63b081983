#include "file/predict_file.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "file/file_batch.h"
#include "file/file_format.h"
#include "file/predict_arrow.h"
#include "file/predict_csv.h"

namespace velmoraine {
namespace {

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

Status predict_file(const ModelView& model, std::string_view input, std::string_view output,
                    std::uint64_t batch_size, bool proba, FileProgress progress) {
    // The system would read the path only up to the NUL: another file.
    for (const auto& [what, path] : {std::pair{"input", input}, std::pair{"output", output}}) {
        if (path.find('\0') != std::string_view::npos) {
            return fail(std::string("the ") + what + " path holds a NUL byte");
        }
    }
    VLM_ASSIGN_OR_RETURN(const FileFormat written, output_format(output));
    VLM_TRY(check_file_model(model));
    if (same_file(input, output)) {
        return fail("input and output are the same file");
    }
    const FileFormat read = input_format(input);
    if (read == FileFormat::csv) {
        return predict_csv(model, input, output, written, batch_size, proba, progress);
    }
    return predict_arrow(model, input, read, output, written, batch_size, proba, progress);
}

}  // namespace velmoraine
