#include "file/staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/quote.h"
#include "common/temporary_name.h"

namespace velmoraine {
namespace {

// The mode a plain open(O_CREAT) is given; the kernel narrows it by the umask (or the
// directory's default ACL) exactly as it would for the target itself.
constexpr mode_t created_file_mode = 0666;
constexpr int max_name_attempts = 100;

std::unexpected<ForestError> os_failure(int error) {
    return fail_system(error, std::generic_category().message(error));
}

std::filesystem::path directory_of(std::string_view path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes the rename durable. The output is in place whether or not this succeeds.
void sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The file a link names, so that the link itself is not replaced; `path` when it is no link
// or a dangling one.
std::string followed(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

Result<StagedOutput> StagedOutput::create(std::string_view target) {
    // A NUL byte would cut the path short and name another file.
    if (target.find('\0') != std::string_view::npos) {
        return os_failure(EINVAL);
    }
    const std::string name = followed(std::string(target));
    struct stat info{};
    if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A rename onto a directory would fail only after the whole prediction.
        if (S_ISDIR(info.st_mode)) {
            return os_failure(EISDIR);
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return os_failure(errno);
        }
        return StagedOutput(fd, {}, name);
    }
    const std::filesystem::path directory = directory_of(name);
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        std::string temporary = (directory / temporary_name()).string();
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created_file_mode);
        if (fd >= 0) {
            return StagedOutput(fd, std::move(temporary), name);
        }
        if (errno != EEXIST) {
            return os_failure(errno);
        }
    }
    return os_failure(EEXIST);
}

StagedOutput::StagedOutput(int fd, std::string temporary, std::string target)
    : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)) {}

StagedOutput::~StagedOutput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

Result<int> StagedOutput::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return os_failure(errno);
    }
    return fd;
}

Status StagedOutput::commit() {
    if (temporary_.empty()) {
        // Written directly: a pipe or a device has nothing to flush to stable storage.
        return ::close(std::exchange(fd_, -1)) == 0 ? Status{} : os_failure(errno);
    }
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int rename_error = errno;
        return fail_system(rename_error, "could not rename the finished output onto " +
                                             quoted_name(target_) + ": " +
                                             std::generic_category().message(rename_error));
    }
    if (error != 0) {
        return os_failure(error);
    }
    temporary_.clear();
    sync_directory(directory_of(target_));
    return {};
}

}  // namespace velmoraine
