#include "common/parallel.h"

namespace velmoraine {

std::size_t worker_count() {
    const int concurrency = tbb::this_task_arena::max_concurrency();
    return concurrency > 0 ? static_cast<std::size_t>(concurrency) : 1;
}

}  // namespace velmoraine
