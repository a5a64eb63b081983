// compile_model, step by step: validate; refuse an output that is a directory; make the build
// directory; write model.vlm, the manifest and src/main.cpp; build, the tool's output kept in
// build.log and shown only when the build fails; copy the product to a temporary file beside
// the output; rename it onto the output. Every step after the build directory exists ends,
// whatever happens, with the directory removed. A portable folder is installed by the build
// tool straight into a staged folder beside the output, which is then renamed onto it.
#include "compiled/compile_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/quote.h"
#include "common/temporary_name.h"
#include "compiled/build_info.h"
#include "compiled/build_tool.h"
#include "compiled/locations.h"
#include "compiled/portable_folder.h"
#include "compiled/project.h"

namespace velmoraine {
namespace {

namespace fs = std::filesystem;

constexpr int max_name_attempts = 100;

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Closes the descriptor it holds when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int close_now() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }
};

// Removes the build directory and everything in it when it goes out of scope.
struct BuildDirectory {
    fs::path path;
    BuildDirectory() = default;
    BuildDirectory(const BuildDirectory&) = delete;
    BuildDirectory& operator=(const BuildDirectory&) = delete;
    ~BuildDirectory() {
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// TMPDIR when set and not empty, else /tmp; absolute.
Result<fs::path> base_directory() {
    const char* value = std::getenv("TMPDIR");
    const fs::path base = value != nullptr && *value != '\0' ? fs::path(value) : fs::path("/tmp");
    std::error_code error;
    fs::path absolute = fs::absolute(base, error);
    if (error) {
        return fail(error.message());
    }
    return absolute;
}

// Creates a new directory ".tmpXXXXXX" in the base directory; 0 or the error number.
int create_build_directory(const fs::path& base, fs::path& created) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const fs::path path = base / temporary_name();
        if (::mkdir(path.c_str(), 0700) == 0) {
            created = path;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

int write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Creates or truncates `path` with `text`; 0 or the error number.
int write_text(const fs::path& path, const std::string& text) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.fd < 0) {
        return errno;
    }
    if (const int error = write_all(file.fd, text.data(), text.size()); error != 0) {
        return error;
    }
    return file.close_now();
}

bool is_readable_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

LibraryDependency library_dependency() {
    const fs::path source(library_source_dir());
    if (!is_readable_regular_file(source / "CMakeLists.txt")) {
        return LibraryPackage{installed_package_config_dir()};
    }
    LibrarySource dependency{source.string(), loaded_arrow_library(), ""};
    const fs::path include = fs::path(dependency.arrow_library).parent_path() / "include";
    std::error_code error;
    if (!dependency.arrow_library.empty() && fs::is_directory(include / "arrow", error)) {
        dependency.arrow_include_dir = include.string();
    } else {
        dependency.arrow_library.clear();
    }
    return dependency;
}

// Copies the file at `path` to this process's standard error, as far as it can be read.
void show_file(const fs::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        return;
    }
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = ::read(file.fd, buffer, sizeof(buffer))) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (write_all(STDERR_FILENO, buffer, static_cast<std::size_t>(got)) != 0) {
            return;
        }
    }
}

// Runs the build tool's commands with their output kept in the build directory: a build that
// succeeds prints nothing, and one that fails shows all the tool said.
Status build(const fs::path& build_dir, const LibraryDependency& dependency,
             const fs::path& install_prefix) {
    const fs::path log = build_dir / "build.log";
    for (const auto& command : build_commands(build_tool_program(), build_dir.string(), dependency,
                                              install_prefix.string())) {
        if (Status ran = run_build_command(command, build_dir.string(), log.string()); !ran) {
            show_file(log);
            return ran;
        }
    }
    return {};
}

// Creates ".tmpXXXXXX" in `directory` exclusively with mode 0600; the descriptor or -1 with
// errno set.
int create_temporary(const fs::path& directory, fs::path& path) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        path = directory / temporary_name();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Copies the contents and permission bits of `product` into `target`, flushed to stable
// storage and closed; 0 or the error number.
int copy_product(const fs::path& product, Descriptor& target) {
    Descriptor source(::open(product.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info{};
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0) {
        return errno;
    }
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(source.fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        if (const int error = write_all(target.fd, buffer, static_cast<std::size_t>(got));
            error != 0) {
            return error;
        }
    }
    if (::fchmod(target.fd, info.st_mode & 07777) != 0 || ::fsync(target.fd) != 0) {
        return errno;
    }
    return target.close_now();
}

// Steps 9 to 11: the product replaces `output` atomically.
Status install_product(const fs::path& product, std::string_view output) {
    const std::string target(output);
    if (target.find('\0') != std::string::npos) {
        return fail("could not create executable output: " + error_text(EINVAL));
    }
    const fs::path parent = fs::path(target).parent_path();
    const fs::path directory = parent.empty() ? fs::path(".") : parent;
    fs::path temporary;
    Descriptor file(create_temporary(directory, temporary));
    if (file.fd < 0) {
        return fail("could not create executable output: " + error_text(errno));
    }
    if (const int error = copy_product(product, file); error != 0) {
        ::unlink(temporary.c_str());
        return fail("could not copy standalone predictor: " + error_text(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail("could not save " + quoted_name(output) + ": " + error_text(error));
    }
    return {};
}

}  // namespace

Status compile_model(const ModelView& model, std::string_view output, PredictorForm form) {
    VLM_TRY(model.validate());
    const bool portable = form == PredictorForm::portable_folder;
    // Found before a build that may take minutes, rather than when renaming onto it.
    std::error_code ignored;
    if (portable) {
        VLM_TRY(check_folder_output(output));
    } else if (fs::is_directory(fs::path(output), ignored)) {
        return fail("could not save " + quoted_name(output) + ": the output path is a directory");
    }
    const Result<fs::path> base = base_directory();
    if (!base) {
        return fail("could not create build directory: " + base.error().message);
    }
    BuildDirectory build_dir;
    if (const int error = create_build_directory(*base, build_dir.path); error != 0) {
        return fail("could not create build directory: " + error_text(error));
    }
    const fs::path model_path = build_dir.path / "model.vlm";
    VLM_TRY(model.save(model_path.string()));
    if (::mkdir((build_dir.path / "src").c_str(), 0700) != 0) {
        return fail("could not create build source: " + error_text(errno));
    }
    const LibraryDependency dependency = library_dependency();
    if (const int error =
            write_text(build_dir.path / "CMakeLists.txt", manifest_text(dependency, form));
        error != 0) {
        return fail("could not write build manifest: " + error_text(error));
    }
    if (const int error =
            write_text(build_dir.path / "src" / "main.cpp", main_source_text(model_path.string()));
        error != 0) {
        return fail("could not write build source: " + error_text(error));
    }
    if (portable) {
        StagedFolder folder;
        VLM_TRY(folder.create(output));
        VLM_TRY(build(build_dir.path, dependency, folder.path()));
        return folder.publish(output);
    }
    VLM_TRY(build(build_dir.path, dependency, {}));
    return install_product(build_dir.path / project_product, output);
}

}  // namespace velmoraine
