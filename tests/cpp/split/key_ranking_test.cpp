#include "split/key_ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/rng.h"

namespace velmoraine {
namespace {

struct RankCase {
    const char* name;
    std::size_t n;
    // Code of the key at window position i, drawn from the generator.
    std::function<std::uint32_t(std::size_t i, Rng& rng)> code;
};

// Whatever the spread of codes, the keys come out in ascending (code, position) order.
TEST(KeyRankingTest, OrdersKeysByCodeThenPosition) {
    const std::vector<RankCase> cases = {
        {"few keys", 7, [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(1000)); }},
        {"one code", 300, [](std::size_t, Rng&) { return 77u; }},
        {"two codes", 50, [](std::size_t i, Rng&) { return std::uint32_t(i % 2 == 0 ? 9 : 4); }},
        {"range below the key count", 320,
         [](std::size_t, Rng& rng) { return std::uint32_t(100 + rng.below(60)); }},
        {"wide range", 320, [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(100000)); }},
        {"descending", 200, [](std::size_t i, Rng&) { return std::uint32_t(5000 - 17 * i); }},
        {"crowded with outliers", 320,
         [](std::size_t i, Rng& rng) {
             return i % 50 == 0 ? std::uint32_t(rng.below(4000000000u))
                                : std::uint32_t(1000000 + rng.below(5000));
         }},
        {"many ties over a wide range", 500,
         [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(40) * 100000); }},
        {"ties within two counting passes", 1000,
         [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(300) * 200); }},
        {"two counting passes, largest window", 4096,
         [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(1u << 20)); }},
        {"beyond two counting passes", 4097,
         [](std::size_t, Rng& rng) { return std::uint32_t(rng.below(1u << 20)); }},
        {"codes and positions just fill 32 bits", 2048,
         [](std::size_t, Rng& rng) { return std::uint32_t(3 + rng.below(1u << 21)); }},
        {"largest codes", 64,
         [](std::size_t, Rng& rng) { return std::uint32_t(0xFFFFFFFFu - rng.below(3000)); }},
    };
    Rng rng = Rng::from_seed(5);
    for (const RankCase& c : cases) {
        std::vector<std::uint64_t> keys(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            keys[i] = (std::uint64_t{c.code(i, rng)} << 32) | i;
        }
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        KeyRankBuffers buffers;
        std::vector<std::uint64_t> ranked(c.n);
        rank_keys(keys.data(), c.n, ranked.data(), buffers);
        EXPECT_EQ(ranked, expected) << c.name;
    }
}

}  // namespace
}  // namespace velmoraine
