// The caller's hook of file prediction: called once after each written batch, it sees how
// far the prediction has come and may stop it by returning a failure.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/error.h"

namespace velmoraine {

// Rows written so far and the fraction of the input consumed, from 0 to 1.
struct FileProgressStep {
    std::uint64_t rows = 0;
    double fraction = 0.0;
};

// A non-owning reference to a callable `Status(FileProgressStep)`, or to nothing. The
// callable must outlive every call; a default hook does nothing and never fails.
class FileProgress {
public:
    FileProgress() = default;

    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FileProgress> &&
                 std::is_invocable_r_v<Status, F&, FileProgressStep>)
    FileProgress(F&& function)  // NOLINT: implicit, like a function reference
        : context_(const_cast<void*>(static_cast<const void*>(&function))),
          call_([](void* context, FileProgressStep step) -> Status {
              return (*static_cast<std::remove_reference_t<F>*>(context))(step);
          }) {}

    // Reports one step; a failure stops the prediction with it.
    [[nodiscard]] Status operator()(FileProgressStep step) const {
        return call_ == nullptr ? Status{} : call_(context_, step);
    }

private:
    void* context_ = nullptr;
    Status (*call_)(void*, FileProgressStep) = nullptr;
};

}  // namespace velmoraine
