// The system's single error type and the result type of every fallible operation.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmoraine {

// One human-readable message; and, when a failed call to the operating system caused it (a
// file that is not there, a full disk), that call's error number, which the Python binding
// raises as the OSError of that number. Any other fault has none.
struct ForestError {
    std::string message;
    int system_error = 0;
};

template <class T>
using Result = std::expected<T, ForestError>;

// Result of an operation that yields nothing but may fail.
using Status = Result<void>;

// Builds the failure value of any Result from a message.
[[nodiscard]] inline std::unexpected<ForestError> fail(std::string message) {
    return std::unexpected(ForestError{std::move(message)});
}

// The same for a failure of the operating system, of error number `error` (errno).
[[nodiscard]] inline std::unexpected<ForestError> fail_system(int error, std::string message) {
    return std::unexpected(ForestError{std::move(message), error});
}

// `error` with `context` and ": " before its message, its error number kept.
[[nodiscard]] inline std::unexpected<ForestError> in_context(std::string_view context,
                                                             ForestError error) {
    error.message = std::string(context) + ": " + error.message;
    return std::unexpected(std::move(error));
}

}  // namespace velmoraine

// Returns the failure of a Status-returning expression from the enclosing function.
#define VLM_TRY(expr)                                               \
    do {                                                            \
        if (auto vlm_status_ = (expr); !vlm_status_) {              \
            return std::unexpected(std::move(vlm_status_).error()); \
        }                                                           \
    } while (false)

// Evaluates a Result-returning expression; on failure returns that failure from the enclosing
// function, otherwise declares or assigns `lhs` from the value. Usage:
//     VLM_ASSIGN_OR_RETURN(std::vector<float> values, read_values(batch));
#define VLM_ASSIGN_OR_RETURN(lhs, expr) \
    VLM_ASSIGN_OR_RETURN_IMPL_(VLM_CONCAT_(vlm_result_, __LINE__), lhs, expr)
#define VLM_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr)      \
    auto result = (expr);                                  \
    if (!result) {                                         \
        return std::unexpected(std::move(result).error()); \
    }                                                      \
    lhs = *std::move(result)
#define VLM_CONCAT_(a, b) VLM_CONCAT_IMPL_(a, b)
#define VLM_CONCAT_IMPL_(a, b) a##b
