#include "preprocessing/numeric_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace velmoraine {
namespace {

struct KeySetCase {
    const char* name;
    std::function<std::vector<std::uint32_t>(std::mt19937&)> keys;  // distinct, any order
};

std::vector<std::uint32_t> random_keys(std::mt19937& rng, std::size_t n, std::uint32_t low,
                                       std::uint32_t high) {
    std::uniform_int_distribution<std::uint32_t> draw(low, high);
    std::set<std::uint32_t> keys;
    while (keys.size() < n) {
        keys.insert(draw(rng));
    }
    return {keys.begin(), keys.end()};
}

// The level keys of `n` standard normal draws: most levels crowd into a few exponents, as
// the levels of a binned numeric column do.
std::vector<std::uint32_t> normal_keys(std::mt19937& rng, std::size_t n) {
    std::normal_distribution<float> draw;
    std::vector<std::uint32_t> keys(n);
    for (std::uint32_t& key : keys) {
        key = level_key(draw(rng));
    }
    return keys;
}

// Whatever the spread of the keys, below(key) is the count that std::lower_bound gives, for
// every key, its neighbours, the extremes and random keys in and beyond the keys' range.
TEST(KeyIndexTest, CountsKeysBelowAsLowerBound) {
    const std::vector<KeySetCase> cases = {
        {"no keys", [](std::mt19937&) { return std::vector<std::uint32_t>{}; }},
        {"one key", [](std::mt19937&) { return std::vector<std::uint32_t>{123456789}; }},
        {"only 0", [](std::mt19937&) { return std::vector<std::uint32_t>{0}; }},
        {"only the largest", [](std::mt19937&) { return std::vector<std::uint32_t>{0xffffffffu}; }},
        {"0 and the largest",
         [](std::mt19937&) { return std::vector<std::uint32_t>{0, 7, 0xfffffffeu, 0xffffffffu}; }},
        {"4096 random keys",
         [](std::mt19937& rng) { return random_keys(rng, 4096, 0, 0xffffffffu); }},
        {"4096 consecutive keys",
         [](std::mt19937&) {
             std::vector<std::uint32_t> keys(4096);
             for (std::uint32_t i = 0; i < keys.size(); ++i) {
                 keys[i] = 0x80000000u + i;
             }
             return keys;
         }},
        {"all but the ends in one bucket",
         [](std::mt19937& rng) {
             std::vector<std::uint32_t> keys = random_keys(rng, 4094, 0x40000000u, 0x40000fffu);
             keys.push_back(0);
             keys.push_back(0xffffffffu);
             return keys;
         }},
        {"a window of keys and one more in a bucket",
         [](std::mt19937&) {
             std::vector<std::uint32_t> keys = {0, 0xffffffffu};
             for (std::uint32_t i = 0; i <= KeyIndex::window; ++i) {
                 keys.push_back(0x12340000u + 3 * i);
             }
             return keys;
         }},
        {"clusters far apart",
         [](std::mt19937& rng) {
             std::vector<std::uint32_t> keys;
             for (std::uint32_t c = 0; c < 8; ++c) {
                 const std::uint32_t at = c * 0x1f000000u;
                 for (std::uint32_t key : random_keys(rng, 100 + 60 * c, at, at + 50000)) {
                     keys.push_back(key);
                 }
             }
             return keys;
         }},
        {"normal draws", [](std::mt19937& rng) { return normal_keys(rng, 4095); }},
    };
    for (const KeySetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        std::vector<std::uint32_t> keys = c.keys(rng);
        std::ranges::sort(keys);
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<std::uint32_t> queries = {0,           1,           0x7fffffffu,
                                              0x80000000u, 0xfffffffeu, 0xffffffffu};
        for (const std::uint32_t key : keys) {
            queries.insert(queries.end(), {key - 1, key, key + 1});
        }
        std::uniform_int_distribution<std::uint32_t> any;
        const std::uint32_t low = keys.empty() ? 0 : keys.front();
        const std::uint32_t high = keys.empty() ? 0 : keys.back();
        std::uniform_int_distribution<std::uint32_t> inside(low, high);
        for (int i = 0; i < 20000; ++i) {
            queries.push_back(i % 2 == 0 ? any(rng) : inside(rng));
        }
        const KeyIndex index(keys);
        for (const std::uint32_t key : queries) {
            const auto expected =
                static_cast<std::uint32_t>(std::ranges::lower_bound(keys, key) - keys.begin());
            ASSERT_EQ(index.below(key), expected) << "key " << key;
        }
    }
}

}  // namespace
}  // namespace velmoraine
