// Saving and loading model files. A save never leaves a partly written file under the
// target name: the bytes are encoded straight into a new temporary file in the target's
// directory (so that the rename stays within one file system; the format has no length or
// checksum ahead of the body, so one pass does), flushed to stable storage, and the
// temporary file is renamed onto the target; on every failure the temporary file is removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "common/quote.h"
#include "common/temporary_name.h"
#include "model/model_codec.h"
#include "model/saved_model.h"

namespace velmoraine {
namespace {

constexpr mode_t model_file_mode = 0600;
constexpr int max_name_attempts = 100;
// The encoding is written a buffer at a time: a model of any size costs this much memory.
constexpr std::size_t save_buffer_bytes = std::size_t{1} << 20;

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Closes the descriptor it holds when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Closes now and gives close's error number, 0 on success.
    int close_now() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }
};

// A path with a NUL byte would be cut short by the operating system and name another file.
bool has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

std::filesystem::path target_directory(std::string_view path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Creates the temporary file exclusively, drawing another name while the name exists.
// Gives 0 or the error number.
int create_temporary(const std::filesystem::path& directory, Descriptor& file,
                     std::filesystem::path& path) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        path = directory / temporary_name();
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, model_file_mode);
        if (fd >= 0) {
            file.fd = fd;
            // The mode given to open is narrowed by the umask; the file is to be 0600 exactly.
            return ::fchmod(fd, model_file_mode) == 0 ? 0 : errno;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// Writes every byte. Gives 0 or the error number.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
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

// What encoding the model into a file gave: the writer's fault (an encoding failure, which
// is reported before any failure of the file) and the first write error.
struct Encoding {
    std::string fault;
    int error = 0;
};

// Encodes the whole file, header first, a buffer at a time into `sink`.
Encoding encode_into(const ModelView& model, ByteWriter::Sink sink) {
    ByteWriter out(model_file_header, std::move(sink), save_buffer_bytes);
    write_model_file(out, model);
    const int error = out.finish();
    return {out.fault(), error};
}

// The encoding failure, if any, of a model whose file could not be opened: the model's own
// fault comes first, as if it had been encoded before the file was touched.
std::optional<ForestError> encoding_failure(const ModelView& model) {
    std::string fault = encode_into(model, [](std::span<const std::uint8_t>) { return 0; }).fault;
    if (fault.empty()) {
        return std::nullopt;
    }
    return ForestError{"could not encode model: " + fault};
}

// Writes the file into `file`, flushes it to stable storage and closes it; an encoding fault
// is reported before a write error.
Status write_durably(const ModelView& model, Descriptor& file, std::string_view path) {
    const Encoding encoding = encode_into(
        model, [&](std::span<const std::uint8_t> bytes) { return write_all(file.fd, bytes); });
    if (!encoding.fault.empty()) {
        return fail("could not encode model: " + encoding.fault);
    }
    int error = encoding.error;
    if (error == 0 && ::fsync(file.fd) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = file.close_now();
    }
    if (error != 0) {
        return fail("could not write model " + quoted_name(path) + ": " + error_text(error));
    }
    return {};
}

// Makes the rename itself durable. The model is in place whether or not this succeeds, so a
// failure here is not reported.
void sync_directory(const std::filesystem::path& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) {
        (void)::fsync(dir.fd);
    }
}

// Reads up to bytes.size() bytes into `bytes`, stopping early only at the end of the file.
// Gives the count read or the error number.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> bytes) {
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(error_text(errno));
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    return size;
}

// The size of the open file, which must be a regular one: a pipe or a device may never end
// (a FIFO without a writer blocks, /dev/zero never runs dry), so nothing else is read.
Result<std::size_t> regular_file_size(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        return fail(error_text(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return fail(error_text(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("not a regular file");
    }
    return static_cast<std::size_t>(info.st_size);
}

// The model file's bytes: the header is read and checked first, then the rest, no more than
// the file's size when it was opened. A file that is not a model costs eight bytes of reading.
Result<std::vector<std::uint8_t>> read_model_bytes(int fd, std::string_view path) {
    const auto read_failure = [&](const ForestError& error) {
        return fail("could not read " + quoted_name(path) + ": " + error.message);
    };
    const Result<std::size_t> size = regular_file_size(fd);
    if (!size) {
        return read_failure(size.error());
    }
    std::vector<std::uint8_t> bytes(std::max(*size, model_file_header.size()));
    const Result<std::size_t> head =
        read_up_to(fd, std::span(bytes).first(model_file_header.size()));
    if (!head) {
        return read_failure(head.error());
    }
    if (*head < model_file_header.size() ||
        !std::ranges::equal(std::span(bytes).first(*head), model_file_header)) {
        return fail("unsupported or malformed Velmoraine model");
    }
    const Result<std::size_t> body = read_up_to(fd, std::span(bytes).subspan(*head));
    if (!body) {
        return read_failure(body.error());
    }
    bytes.resize(*head + *body);
    return bytes;
}

}  // namespace

Status ModelView::save(std::string_view path) const {
    const std::filesystem::path directory = target_directory(path);
    VLM_TRY(validate());
    const auto path_failure = [&](std::string message) -> Status {
        if (std::optional<ForestError> failure = encoding_failure(*this)) {
            return std::unexpected(std::move(*failure));
        }
        return fail(std::move(message));
    };
    if (has_nul(path)) {
        return path_failure("could not save " + quoted_name(path) + ": " + error_text(EINVAL));
    }
    Descriptor file;
    std::filesystem::path temporary;
    if (const int error = create_temporary(directory, file, temporary); error != 0) {
        if (file.fd >= 0) {
            ::unlink(temporary.c_str());
        }
        return path_failure("could not create model file " + quoted_name(path) + ": " +
                            error_text(error));
    }
    if (Status written = write_durably(*this, file, path); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    const std::string target(path);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail("could not save " + quoted_name(path) + ": " + error_text(error));
    }
    sync_directory(directory);
    return {};
}

Result<SavedModel> SavedModel::load(std::string_view path) {
    if (has_nul(path)) {
        return fail("could not open " + quoted_name(path) + ": " + error_text(EINVAL));
    }
    const std::string name(path);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, perhaps for ever.
    Descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        return fail("could not open " + quoted_name(path) + ": " + error_text(errno));
    }
    VLM_ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes, read_model_bytes(file.fd, path));
    return from_bytes(bytes);
}

}  // namespace velmoraine
