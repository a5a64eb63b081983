#include "common/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace velmoraine {
namespace {

// Buffers below a huge page and at and beyond one keep their values through growth and
// copies; the large ones start on a 2 MiB boundary, so that they can sit on huge pages.
TEST(HugePageAllocator, BuffersHoldTheirValuesAndLargeOnesAreAligned) {
    constexpr std::size_t page_words = huge_page_bytes / sizeof(std::uint64_t);
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{1000}, page_words - 1, page_words, 3 * page_words + 5}) {
        SCOPED_TRACE(n);
        std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> words(n);
        std::iota(words.begin(), words.end(), std::uint64_t{7});
        if (n * sizeof(std::uint64_t) >= huge_page_bytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.data()) % huge_page_bytes, 0u);
        }
        words.push_back(1);
        const auto copy = words;
        EXPECT_EQ(copy.size(), n + 1);
        EXPECT_EQ(copy[n - 1], n - 1 + 7);
        EXPECT_EQ(copy[0], 7u);
        EXPECT_EQ(copy.back(), 1u);
    }
}

}  // namespace
}  // namespace velmoraine
