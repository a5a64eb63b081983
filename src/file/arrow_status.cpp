#include "file/arrow_status.h"

#include <cctype>
#include <string>
#include <system_error>

#include <arrow/util/io_util.h>

namespace velmoraine {

ForestError arrow_error(const arrow::Status& status) {
    const int error = arrow::internal::ErrnoFromStatus(status);
    if (error != 0) {
        return ForestError{std::generic_category().message(error), error};
    }
    return ForestError{complaint_text(status.message())};
}

std::string complaint_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';  // one line
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::unexpected<ForestError> arrow_failure(std::string_view context, const arrow::Status& status) {
    return in_context(context, arrow_error(status));
}

std::unexpected<ForestError> system_failure(std::string_view context, int error) {
    return in_context(context, ForestError{std::generic_category().message(error), error});
}

}  // namespace velmoraine
