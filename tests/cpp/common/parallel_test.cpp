#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmoraine {
namespace {

TEST(WithThreadLimit, WorkSeesTheLimitAsItsWorkerCountAndZeroAsNoLimit) {
    const std::size_t unlimited = worker_count();
    struct Case {
        std::size_t limit;
        std::size_t expected;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {2, 2}, {0, unlimited}, {1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(with_thread_limit(c.limit, [] { return worker_count(); }), c.expected)
            << "limit " << c.limit;
    }
    EXPECT_EQ(worker_count(), unlimited);
}

// The arena a thread keeps for its last limit must survive a different limit asked for
// inside it, and a limit asked for inside a pool task.
TEST(WithThreadLimit, NestedLimitsApplyInsideAndTheOuterOneAfter) {
    const std::vector<std::size_t> seen = with_thread_limit(2, [] {
        std::vector<std::size_t> counts;
        counts.push_back(with_thread_limit(3, [] { return worker_count(); }));
        counts.push_back(worker_count());
        counts.push_back(with_thread_limit(1, [] { return worker_count(); }));
        counts.push_back(worker_count());
        return counts;
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{3, 2, 1, 2}));

    std::atomic<int> wrong{0};
    with_thread_limit(2, [&] {
        parallel_for(8, 1, [&](std::size_t, std::size_t) {
            wrong += with_thread_limit(1, [] { return worker_count(); }) != 1;
            wrong += worker_count() != 2;
        });
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WithThreadLimit, OneThreadRunsEveryPieceOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    with_thread_limit(1, [&] {
        parallel_chunks(1000, 1, [&](std::size_t, std::size_t, std::size_t) {
            elsewhere += std::this_thread::get_id() != caller;
        });
        run_both([&] { elsewhere += std::this_thread::get_id() != caller; },
                 [&] { elsewhere += std::this_thread::get_id() != caller; });
    });
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(WithThreadLimit, AnExceptionOfTheWorkReachesTheCaller) {
    for (const std::size_t limit : {0, 2}) {
        EXPECT_THROW(with_thread_limit(limit, []() -> int { throw std::runtime_error("boom"); }),
                     std::runtime_error);
        EXPECT_EQ(with_thread_limit(2, [] { return worker_count(); }), 2u);
    }
}

}  // namespace
}  // namespace velmoraine
