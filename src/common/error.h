// The system's single error type and the result type of every fallible operation.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmoraine {

// One human-readable message and nothing else.
struct ForestError {
    std::string message;
};

template <class T>
using Result = std::expected<T, ForestError>;

// Result of an operation that yields nothing but may fail.
using Status = Result<void>;

// Builds the failure value of any Result from a message.
[[nodiscard]] inline std::unexpected<ForestError> fail(std::string message) {
    return std::unexpected(ForestError{std::move(message)});
}

}  // namespace velmoraine

// Returns the failure of a Status-returning expression from the enclosing function.
#define VLM_TRY(expr)                                               \
    do {                                                            \
        if (auto vlm_status_ = (expr); !vlm_status_) {              \
            return std::unexpected(std::move(vlm_status_).error()); \
        }                                                           \
    } while (false)
