#include "file/file_format.h"

#include <string>
#include <utility>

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

// The extensions an output may have, with the format each gives.
constexpr std::pair<std::string_view, FileFormat> written[] = {
    {".csv", FileFormat::csv},         {".txt", FileFormat::csv},
    {".arrow", FileFormat::arrow},     {".feather", FileFormat::arrow},
    {".parquet", FileFormat::parquet},
};

}  // namespace

std::string_view file_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') == std::string_view::npos ||
        name.find_first_not_of('.') > dot) {
        return {};
    }
    return name.substr(dot);
}

FileFormat input_format(std::string_view path) {
    const std::string_view extension = file_extension(path);
    if (equals_ignoring_ascii_case(extension, ".arrow") ||
        equals_ignoring_ascii_case(extension, ".feather")) {
        return FileFormat::arrow;
    }
    return equals_ignoring_ascii_case(extension, ".parquet") ? FileFormat::parquet
                                                             : FileFormat::csv;
}

Result<FileFormat> output_format(std::string_view path) {
    const std::string_view extension = file_extension(path);
    if (extension.empty()) {
        return FileFormat::csv;
    }
    std::string known;
    for (const auto& [name, format] : written) {
        if (equals_ignoring_ascii_case(extension, name)) {
            return format;
        }
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    return fail("cannot write a " + std::string(extension) +
                " file: the output's extension must be one of " + known + " (or none, for CSV)");
}

}  // namespace velmoraine
