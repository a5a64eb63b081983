// Stopping long work early. A caller that may want to stop a call (the Python binding, when a
// signal handler raises) makes a StopToken and runs the call inside a StopScope; the long
// loops (trees, forests of a batch, columns, prediction chunks, file batches) look at
// stop_requested() between their pieces and give up with stopped_error(). The parallel
// helpers hand the calling thread's token on to every task they run, so work on the pool
// sees the same token as the thread that started it.
#pragma once

#include <atomic>

#include "common/error.h"

namespace velmoraine {

// A flag that any thread may raise once; the work that watches it stops at its next check.
class StopToken {
public:
    void request() { requested_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool requested() const { return requested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
};

// The token that work on this thread answers to, or null when nothing can stop it.
[[nodiscard]] const StopToken* current_stop_token();

// Makes `token` (possibly null) the current thread's token until the scope ends, then puts
// back the one before it.
class StopScope {
public:
    explicit StopScope(const StopToken* token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const StopToken* previous_;
};

// True once the current thread's token has been raised.
[[nodiscard]] inline bool stop_requested() {
    const StopToken* token = current_stop_token();
    return token != nullptr && token->requested();
}

// The failure of work given up because it was asked to stop.
[[nodiscard]] inline ForestError stopped_error() {
    return ForestError{"interrupted"};
}

// stopped_error() once the current thread's token is raised, else success.
[[nodiscard]] inline Status check_stop() {
    if (stop_requested()) {
        return std::unexpected(stopped_error());
    }
    return {};
}

}  // namespace velmoraine
