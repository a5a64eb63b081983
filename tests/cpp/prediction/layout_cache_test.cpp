#include "prediction/layout_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velmoraine {
namespace {

// Tables whose first entry's feature[0] names the build that made them.
std::vector<TopTable> numbered(int build) {
    std::vector<TopTable> tops(1);
    tops[0].feature[0] = static_cast<std::uint32_t>(build);
    return tops;
}

// The tables are built once and kept by moves, while a copy or an assignment builds its own.
TEST(PredictionLayoutTest, BuiltOnceKeptByMovesNotByCopies) {
    int builds = 0;
    const auto build = [&] { return numbered(++builds); };
    PredictionLayout layout;
    EXPECT_EQ(layout.get(build)[0].feature[0], 1u);
    EXPECT_EQ(layout.get(build)[0].feature[0], 1u);
    PredictionLayout moved(std::move(layout));
    EXPECT_EQ(moved.get(build)[0].feature[0], 1u);
    const PredictionLayout copy(moved);
    EXPECT_EQ(copy.get(build)[0].feature[0], 2u);
    PredictionLayout assigned;
    EXPECT_EQ(assigned.get(build)[0].feature[0], 3u);
    assigned = moved;
    EXPECT_EQ(assigned.get(build)[0].feature[0], 4u);
    EXPECT_EQ(moved.get(build)[0].feature[0], 1u);
}

// Predictions that start together on many threads build one set of tables between them: a
// set per thread would hold a forest's worth of memory on every core.
TEST(PredictionLayoutTest, ConcurrentFirstUsesBuildOnce) {
    std::atomic<int> builds{0};
    const auto build = [&] {
        const int number = ++builds;
        // Long enough for every thread to arrive while the first one builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return numbered(number);
    };
    const PredictionLayout layout;
    std::vector<std::thread> threads;
    std::vector<const TopTable*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = layout.get(build).data(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(builds.load(), 1);
    for (const TopTable* tables : seen) {
        EXPECT_EQ(tables, seen[0]);
    }
}

}  // namespace
}  // namespace velmoraine
