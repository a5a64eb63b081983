// The `progress` argument of the fits: a callable called as progress(trees done, trees in
// all) on the calling thread, with the lock held, while the trees grow (at most once a poll
// interval, when the count has moved) and once more when the fit has succeeded. What it
// raises stops the fit at its next tree and reaches the caller unchanged. The trees do not
// wait for it: the workers raise a shared count that the polls read, so a fit gives the same
// forest with and without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "common/progress.h"
#include "forest/config.h"
#include "python/convert.h"
#include "python/interruptible.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

// progress(trees done, trees in all), or null for None.
using FitProgressArg = CallableArg;

class FitProgress {
public:
    FitProgress(FitProgressArg arg, std::uint64_t total) : callable_(arg.callable), total_(total) {}

    // The count the fit raises, or null when nobody watches.
    [[nodiscard]] ProgressCount* count() { return callable_ != nullptr ? &count_ : nullptr; }

    // What each poll runs: the callable, when the count has moved since its last call.
    [[nodiscard]] const std::function<bool()>& on_poll() const { return on_poll_; }

    // The last call, with every tree done; false with the callable's exception set.
    [[nodiscard]] bool finish();

    FitProgress(const FitProgress&) = delete;
    FitProgress& operator=(const FitProgress&) = delete;

private:
    [[nodiscard]] bool poll();
    [[nodiscard]] bool report(std::uint64_t done);

    PyObject* callable_;
    std::uint64_t total_;
    ProgressCount count_;
    std::optional<std::uint64_t> reported_;
    std::function<bool()> on_poll_ =
        callable_ == nullptr ? std::function<bool()>{} : [this] { return poll(); };
};

// The trees of all the configurations of a batch fit.
[[nodiscard]] inline std::uint64_t trees_in_all(std::span<const Config> configs) {
    std::uint64_t total = 0;
    for (const Config& config : configs) {
        total += config.n_trees;
    }
    return total;
}

// work(count) -> Result<T> run interruptibly with `arg` watching it: the result, or nothing
// when a Python exception is set (from a signal handler or the callable).
template <class Work>
[[nodiscard]] auto fit_interruptibly(FitProgressArg arg, std::uint64_t total, Work&& work) {
    FitProgress progress(arg, total);
    auto value = interruptible([&] { return work(progress.count()); }, progress.on_poll());
    if (value && *value && !progress.finish()) {
        value.reset();
    }
    return value;
}

}  // namespace velmoraine::python
