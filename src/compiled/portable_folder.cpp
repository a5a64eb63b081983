#include "compiled/portable_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/quote.h"
#include "common/temporary_name.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;

constexpr int max_name_attempts = 100;

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Flushes the file or directory at `path`; 0 or the error number.
int sync_path(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) {
        return errno;
    }
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return synced;
}

// Flushes every regular file and directory below `root`, and `root` last; 0 or the error
// number.
int sync_tree(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            break;
        }
        if (fs::is_regular_file(status) || fs::is_directory(status)) {
            if (const int synced = sync_path(it->path(), fs::is_directory(status)); synced != 0) {
                return synced;
            }
        }
    }
    if (error) {
        return error.value();
    }
    return sync_path(root, true);
}

}  // namespace

StagedFolder::~StagedFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

Status StagedFolder::create(std::string_view output) {
    const fs::path parent = fs::path(output).parent_path();
    std::error_code error;
    const fs::path directory = fs::absolute(parent.empty() ? fs::path(".") : parent, error);
    if (error) {
        return fail("could not create predictor folder: " + error.message());
    }
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const fs::path path = directory / temporary_name();
        // 0777 less the umask, as any folder the user makes.
        if (::mkdir(path.c_str(), 0777) == 0) {
            path_ = path;
            return {};
        }
        if (errno != EEXIST) {
            return fail("could not create predictor folder: " + error_text(errno));
        }
    }
    return fail("could not create predictor folder: " + error_text(EEXIST));
}

Status StagedFolder::publish(std::string_view output) {
    if (const int error = sync_tree(path_); error != 0) {
        return fail("could not write predictor folder: " + error_text(error));
    }
    const std::string target(output);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return fail("could not save " + quoted_name(output) + ": " + error_text(errno));
    }
    path_.clear();
    return {};
}

Status check_folder_output(std::string_view output) {
    const std::string target(output);
    if (target.empty() || target.find('\0') != std::string::npos) {
        return fail("could not create predictor folder: " + error_text(EINVAL));
    }
    struct stat info{};
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return fail("could not save " + quoted_name(output) + ": " + error_text(errno));
    }
    std::error_code error;
    if (S_ISDIR(info.st_mode) && fs::is_empty(fs::path(target), error) && !error) {
        return {};
    }
    return fail("could not save " + quoted_name(output) +
                ": the output path exists and is not an empty directory");
}

}  // namespace velmoraine
