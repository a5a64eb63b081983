// Long native work that Ctrl-C can stop. Python runs signal handlers only on the main thread
// and only between bytecodes, so a call that computes for minutes would make the user wait
// for all of it. On the main thread the work therefore runs on another thread (one kept for
// this), with the interpreter lock released, while the calling thread waits and every
// poll_interval takes the lock back to run pending signal handlers. When a handler raises,
// the work's stop token is raised (the core stops at its next tree, chunk or batch), the
// calling thread waits for the work to end, drops its result and returns with the handler's
// exception set. On other threads, which receive no signals, the work simply runs with the
// lock released, unless the caller polls to show its progress.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmoraine::python {

// How often the waiting thread looks for signals.
inline constexpr std::chrono::milliseconds poll_interval{50};

class CallSession;

// The calling thread, as the work sees it: the one thread where Python may run for it.
class CallerThread {
public:
    explicit CallerThread(CallSession& session) : session_(&session) {}

    // Runs call() on the calling thread with the interpreter lock held and gives its answer.
    // call() returns false with a Python exception set when it fails; that exception becomes
    // the call's own, the work is asked to stop, and later calls are refused (false).
    [[nodiscard]] bool run(const std::function<bool()>& call);

private:
    CallSession* session_;
};

// Runs work(caller) as described above; false when the call ends with a Python exception
// set (a signal handler, `on_poll` or a callable run through `caller` raised). A C++
// exception from the work reaches the caller on the calling thread, with the lock held.
// `on_poll`, when given, runs on the calling thread with the lock held at every poll, to
// show how far the work has come; false, with a Python exception set, stops the work as a
// raising signal handler does. With it the work runs on another thread from any thread,
// so that the calling thread is free to poll.
[[nodiscard]] bool run_interruptible(const std::function<void(CallerThread&)>& work,
                                     const std::function<bool()>& on_poll = {});

// What work(caller) or work() gives.
template <class Work, bool = std::is_invocable_v<Work&, CallerThread&>>
struct WorkValue {
    using type = std::invoke_result_t<Work&, CallerThread&>;
};

template <class Work>
struct WorkValue<Work, false> {
    using type = std::invoke_result_t<Work&>;
};

// The work's value, or nothing when a Python exception is set. `work` takes a CallerThread&
// or nothing; `on_poll` is run_interruptible's.
template <class Work>
[[nodiscard]] auto interruptible(Work&& work, const std::function<bool()>& on_poll = {}) {
    using Value = typename WorkValue<std::remove_reference_t<Work>>::type;
    std::optional<Value> value;
    const bool finished = run_interruptible(
        [&](CallerThread& caller) {
            if constexpr (std::is_invocable_v<Work&, CallerThread&>) {
                value.emplace(work(caller));
            } else {
                value.emplace(work());
            }
        },
        on_poll);
    if (!finished) {
        value.reset();
    }
    return value;
}

}  // namespace velmoraine::python
