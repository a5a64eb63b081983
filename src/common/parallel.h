// The only doorway to the process-wide work-stealing pool (oneTBB). Every parallel operation
// of the system goes through these helpers, so that results never depend on scheduling:
// outputs are disjoint slices or per-index slots, collected in index order. Each task runs
// under the stop token of the thread that started the operation (common/stop.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "common/error.h"
#include "common/stop.h"

namespace velmoraine {

// Number of worker threads that parallel work started from the calling thread may use.
[[nodiscard]] std::size_t worker_count();

// Calls body(begin, end) over disjoint subranges covering [0, n), each at least `grain`
// long except possibly the last.
template <class Body>
void parallel_for(std::size_t n, std::size_t grain, Body&& body) {
    if (n == 0) {
        return;
    }
    const StopToken* stop = current_stop_token();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const StopScope scope(stop);
                          body(range.begin(), range.end());
                      });
}

// Calls body(chunk, begin, end) once for each chunk of `chunk_size` consecutive indices of
// [0, n); chunk k covers [k * chunk_size, min(n, (k + 1) * chunk_size)). Chunks are fixed by
// n and chunk_size alone, so per-chunk outputs do not depend on the number of threads.
template <class Body>
void parallel_chunks(std::size_t n, std::size_t chunk_size, Body&& body) {
    if (n == 0) {
        return;
    }
    const std::size_t size = chunk_size == 0 ? 1 : chunk_size;
    const std::size_t chunks = (n - 1) / size + 1;
    const StopToken* stop = current_stop_token();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const StopScope scope(stop);
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                              const std::size_t begin = k * size;
                              const std::size_t end = begin + size < n ? begin + size : n;
                              body(k, begin, end);
                          }
                      });
}

// Calls body(k) for every k of [0, n) in parallel, one index per task, inside a work
// isolation: while the calling thread waits for the others, it takes only tasks of this call,
// never unrelated work that could keep it from returning (a whole tree of the same fit).
template <class Body>
void isolated_each(std::size_t n, Body&& body) {
    const StopToken* stop = current_stop_token();
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, n, 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                const StopScope scope(stop);
                for (std::size_t k = range.begin(); k != range.end(); ++k) {
                    body(k);
                }
            },
            tbb::simple_partitioner{});
    });
}

// parallel_chunks for work that may be asked to stop: once the thread's stop token is
// raised, chunks not yet started are skipped and the call fails with stopped_error(), so
// that the caller drops the outputs, which are then incomplete.
template <class Body>
[[nodiscard]] Status stoppable_chunks(std::size_t n, std::size_t chunk_size, Body&& body) {
    parallel_chunks(n, chunk_size, [&](std::size_t k, std::size_t begin, std::size_t end) {
        if (!stop_requested()) {
            body(k, begin, end);
        }
    });
    return check_stop();
}

// Runs task(i) -> Result<T> for every i of [0, n) in parallel and returns the values in index
// order. The first failure in time is kept in one guarded slot; tasks not yet started when
// it is stored are skipped, and the call reports that failure with no partial result. Once
// the thread's stop token is raised, no further task starts and the call fails with
// stopped_error().
template <class T, class Task>
[[nodiscard]] Result<std::vector<T>> ordered_map(std::size_t n, Task&& task) {
    std::vector<std::optional<T>> slots(n);
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<ForestError> first_error;
    const StopToken* stop = current_stop_token();
    auto keep_failure = [&](ForestError error) {
        std::lock_guard lock(error_mutex);
        if (!first_error) {
            first_error = std::move(error);
            failed.store(true, std::memory_order_relaxed);
        }
    };
    // Each index is a large task of its own (a tree, a forest): one index per piece, so that
    // an idle worker takes the next index instead of waiting behind a busy one.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            const StopScope scope(stop);
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                if (failed.load(std::memory_order_relaxed)) {
                    return;
                }
                if (stop_requested()) {
                    keep_failure(stopped_error());
                    return;
                }
                Result<T> result = task(i);
                if (result) {
                    slots[i].emplace(std::move(*result));
                    continue;
                }
                keep_failure(std::move(result).error());
                return;
            }
        },
        tbb::simple_partitioner{});
    if (first_error) {
        return std::unexpected(std::move(*first_error));
    }
    std::vector<T> values;
    values.reserve(n);
    for (auto& slot : slots) {
        values.push_back(std::move(*slot));
    }
    return values;
}

// Runs first() and second() at the same time when a worker is free (each may start parallel
// work of its own) and returns once both are done.
template <class First, class Second>
void run_both(First&& first, Second&& second) {
    const StopToken* stop = current_stop_token();
    tbb::parallel_invoke(
        [&] {
            const StopScope scope(stop);
            std::forward<First>(first)();
        },
        [&] {
            const StopScope scope(stop);
            std::forward<Second>(second)();
        });
}

namespace detail {

// Runs work() inside a task arena of `threads` slots (work() itself when `threads` is 0).
void run_in_arena(std::size_t threads, const std::function<void()>& work);

}  // namespace detail

// Runs work() with the parallel work it starts limited to `threads` workers, the calling
// thread among them; 0: no limit (the whole pool). Inside, worker_count() gives the limit.
// The result of every helper above is the same whatever the limit.
template <class Work>
auto with_thread_limit(std::size_t threads, Work&& work) {
    using Value = std::invoke_result_t<Work&>;
    const StopToken* stop = current_stop_token();
    if constexpr (std::is_void_v<Value>) {
        detail::run_in_arena(threads, [&] {
            const StopScope scope(stop);
            work();
        });
    } else {
        std::optional<Value> value;
        detail::run_in_arena(threads, [&] {
            const StopScope scope(stop);
            value.emplace(work());
        });
        return std::move(*value);
    }
}

}  // namespace velmoraine
