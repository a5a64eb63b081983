// The portable predictor's output folder: built under a temporary name beside its final path
// and renamed into place once complete, so that the final path holds a whole folder or
// nothing new.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace velmoraine {

// The folder being written; removed with everything in it when it goes out of scope unless
// it was published.
class StagedFolder {
public:
    StagedFolder() = default;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    ~StagedFolder();

    // The folder's absolute path while it is staged.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Creates ".tmpXXXXXX" in the directory of `output` (the current one for a bare name).
    [[nodiscard]] Status create(std::string_view output);

    // Flushes every file and folder in it to stable storage and renames it onto `output`.
    [[nodiscard]] Status publish(std::string_view output);

private:
    std::filesystem::path path_;
};

// Fails unless `output` is absent or an empty directory: a folder never replaces a file or
// another folder's contents.
[[nodiscard]] Status check_folder_output(std::string_view output);

}  // namespace velmoraine
