#include "common/parallel.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace velmoraine {

std::size_t worker_count() {
    const int concurrency = tbb::this_task_arena::max_concurrency();
    return concurrency > 0 ? static_cast<std::size_t>(concurrency) : 1;
}

namespace detail {

void run_in_arena(std::size_t threads, const std::function<void()>& work) {
    if (threads == 0) {
        work();
        return;
    }
    const int concurrency = static_cast<int>(std::min<std::size_t>(threads, INT_MAX));
    // Each thread keeps the arena of its last limit: making one costs a small query more than
    // the query itself. One started inside it (a nested limit) gets an arena of its own, so
    // that the kept one is never replaced while it runs.
    thread_local std::unique_ptr<tbb::task_arena> kept;
    thread_local int kept_concurrency = 0;
    thread_local bool running = false;
    if (running) {
        tbb::task_arena arena(concurrency);
        arena.execute(work);
        return;
    }
    if (!kept || kept_concurrency != concurrency) {
        kept = std::make_unique<tbb::task_arena>(concurrency);
        kept_concurrency = concurrency;
    }
    running = true;
    struct Done {
        ~Done() { running = false; }
    } done;
    kept->execute(work);
}

}  // namespace detail
}  // namespace velmoraine
