#include "compiled/locations.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmoraine {
namespace {

// True for "libarrow.so." followed by digits only: the versioned library, not libarrow's
// fully numbered file nor libarrow_python and the like.
bool is_arrow_library(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    constexpr std::string_view prefix = "libarrow.so.";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return false;
    }
    return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

int find_arrow(struct dl_phdr_info* info, std::size_t, void* data) {
    if (info->dlpi_name != nullptr && is_arrow_library(info->dlpi_name)) {
        *static_cast<std::string*>(data) = info->dlpi_name;
        return 1;
    }
    return 0;
}

}  // namespace

std::string loaded_arrow_library() {
    std::string path;
    ::dl_iterate_phdr(find_arrow, &path);
    return path;
}

std::string installed_package_config_dir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&installed_package_config_dir), &info) == 0 ||
        info.dli_fname == nullptr || std::strchr(info.dli_fname, '/') == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path image = std::filesystem::canonical(info.dli_fname, error);
    if (error) {
        return {};
    }
    const std::filesystem::path config = image.parent_path() / "cmake";
    if (!std::filesystem::is_regular_file(config / "velmoraineConfig.cmake", error)) {
        return {};
    }
    return config.string();
}

}  // namespace velmoraine
