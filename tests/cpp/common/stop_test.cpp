#include "common/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common/parallel.h"

namespace velmoraine {
namespace {

TEST(StopScope, SetsTheThreadsTokenAndPutsBackTheOneBefore) {
    StopToken outer;
    StopToken inner;
    EXPECT_EQ(current_stop_token(), nullptr);
    {
        const StopScope a(&outer);
        {
            const StopScope b(&inner);
            EXPECT_EQ(current_stop_token(), &inner);
        }
        EXPECT_EQ(current_stop_token(), &outer);
        EXPECT_FALSE(stop_requested());
        outer.request();
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(check_stop().error().message, "interrupted");
    }
    EXPECT_EQ(current_stop_token(), nullptr);
    EXPECT_FALSE(stop_requested());
}

// Tasks run on pool threads, which must answer to the token of the thread that started the
// operation, also in nested operations.
TEST(StopScope, EveryParallelHelperHandsTheTokenToItsTasks) {
    using Run = std::function<void(const std::function<void()>&)>;
    const std::vector<std::pair<std::string, Run>> helpers = {
        {"parallel_for",
         [](const auto& task) { parallel_for(64, 1, [&](std::size_t, std::size_t) { task(); }); }},
        {"parallel_chunks",
         [](const auto& task) {
             parallel_chunks(64, 1, [&](std::size_t, std::size_t, std::size_t) { task(); });
         }},
        {"ordered_map",
         [](const auto& task) {
             (void)ordered_map<int>(64, [&](std::size_t) -> Result<int> {
                 task();
                 return 0;
             });
         }},
        {"run_both", [](const auto& task) { run_both(task, task); }},
        {"with_thread_limit", [](const auto& task) { with_thread_limit(2, task); }},
        {"nested",
         [](const auto& task) {
             parallel_for(8, 1, [&](std::size_t, std::size_t) {
                 parallel_chunks(8, 1, [&](std::size_t, std::size_t, std::size_t) { task(); });
             });
         }},
    };
    for (const auto& [name, run] : helpers) {
        StopToken token;
        const StopScope scope(&token);
        std::atomic<int> wrong{0};
        run([&] { wrong += current_stop_token() != &token; });
        EXPECT_EQ(wrong.load(), 0) << name;
    }
}

TEST(StopScope, OrderedMapStartsNoTaskOnceStopped) {
    StopToken token;
    const StopScope scope(&token);
    std::vector<int> ran(100, 0);
    const Result<std::vector<int>> values = with_thread_limit(1, [&] {
        return ordered_map<int>(100, [&](std::size_t i) -> Result<int> {
            ran[i] = 1;
            if (i == 10) {
                token.request();
            }
            return static_cast<int>(i);
        });
    });
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message, "interrupted");
    EXPECT_EQ(std::accumulate(ran.begin(), ran.end(), 0), 11);
}

TEST(StopScope, StoppableChunksSkipTheRestAndFail) {
    StopToken token;
    const StopScope scope(&token);
    EXPECT_TRUE(stoppable_chunks(10, 1, [](std::size_t, std::size_t, std::size_t) {}));
    token.request();
    std::atomic<int> ran{0};
    const Status stopped =
        stoppable_chunks(10, 1, [&](std::size_t, std::size_t, std::size_t) { ++ran; });
    EXPECT_EQ(stopped.error().message, "interrupted");
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace velmoraine
