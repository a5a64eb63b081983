#include "split/split_scratch.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TEST(PairSetTest, KeepsEachPairOncePerGeneration) {
    PairSet set;
    for (std::size_t generation = 0; generation < 40; ++generation) {
        const std::uint32_t n = 1 + static_cast<std::uint32_t>(generation * 37 % 500);
        set.reset(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            EXPECT_TRUE(set.insert(i % 5, i)) << generation;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            EXPECT_FALSE(set.insert(i % 5, i)) << generation;
        }
        // Same code under another feature is another pair.
        EXPECT_TRUE(set.insert(99, 0));
    }
}

}  // namespace
}  // namespace velmoraine
