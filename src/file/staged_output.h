// An output file that takes its name only when complete. The prediction writes into a new
// temporary file beside the target (so that the final rename stays within one file system);
// committing flushes it to stable storage and renames it onto the target. A prediction that
// fails or is stopped drops the staged file unfinished: the temporary file is removed and
// whatever was at the target before is left as it was.
//
// A target that is a link is followed, so that the link stays and the file it names is
// replaced. A target that exists and is neither a regular file nor a directory (a pipe, a
// terminal, /dev/null) is written directly: it cannot be replaced, and there is nothing to
// keep.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace velmoraine {

class StagedOutput {
public:
    // Creates the temporary file in `target`'s directory, exclusively (another name is drawn
    // while the name exists), with the permission a plain creation of `target` would give;
    // or opens a target that is not a regular file. A target that is a directory is refused
    // at once. Failures carry the operating system's description alone, and its error number.
    [[nodiscard]] static Result<StagedOutput> create(std::string_view target);

    StagedOutput(StagedOutput&& other) noexcept;
    StagedOutput& operator=(StagedOutput&&) = delete;
    // Removes the temporary file unless it was committed.
    ~StagedOutput();

    // A new descriptor of the temporary file, for a writer that closes what it is given.
    [[nodiscard]] Result<int> duplicate() const;

    // Flushes the file to stable storage, closes it and renames it onto the target. On
    // failure the temporary file is removed and the target is untouched.
    [[nodiscard]] Status commit();

private:
    StagedOutput(int fd, std::string temporary, std::string target);

    int fd_ = -1;
    std::string temporary_;  // empty when writing directly, once committed or moved from
    std::string target_;
};

}  // namespace velmoraine
