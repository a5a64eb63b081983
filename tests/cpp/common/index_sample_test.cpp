#include "common/index_sample.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "../chi_square.h"

namespace velmoraine {
namespace {

using Method = void (IndexSampler<std::uint64_t>::*)(Rng&, std::uint64_t, std::uint64_t,
                                                     std::vector<std::uint64_t>&);

struct MethodCase {
    const char* name;
    Method method;
};

const MethodCase methods[] = {
    {"floyd", &IndexSampler<std::uint64_t>::floyd},
    {"shuffle", &IndexSampler<std::uint64_t>::shuffle},
    {"reject", &IndexSampler<std::uint64_t>::reject},
};

// Every ordered draw of 3 distinct indices out of 5 (60 outcomes) must be equally likely:
// this catches a skewed subset, a skewed order, and an index that is never or wrongly drawn.
TEST(IndexSampler, EveryMethodDrawsUniformOrderedSamples) {
    for (const auto& m : methods) {
        IndexSampler<std::uint64_t> sampler;
        Rng rng = Rng::from_seed(2024);
        std::map<std::vector<std::uint64_t>, std::uint64_t> counts;
        std::vector<std::uint64_t> out;
        for (int i = 0; i < 60000; ++i) {
            (sampler.*m.method)(rng, 5, 3, out);
            ASSERT_EQ(out.size(), 3u) << m.name;
            ++counts[out];
        }
        ASSERT_EQ(counts.size(), 60u) << m.name;
        std::vector<std::uint64_t> observed;
        for (const auto& [draw, count] : counts) {
            EXPECT_EQ(std::set<std::uint64_t>(draw.begin(), draw.end()).size(), 3u) << m.name;
            EXPECT_LT(*std::max_element(draw.begin(), draw.end()), 5u) << m.name;
            observed.push_back(count);
        }
        EXPECT_LT(testing::chi_square_uniform(observed), testing::chi_square_bound(60)) << m.name;
    }
}

TEST(IndexSampler, EveryMethodCanDrawTheWholeRange) {
    for (const auto& m : methods) {
        IndexSampler<std::uint64_t> sampler;
        Rng rng = Rng::from_seed(9);
        std::vector<std::uint64_t> out;
        (sampler.*m.method)(rng, 7, 7, out);
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6})) << m.name;
    }
}

TEST(IndexSampler, ChosenMethodsGiveDistinctIndicesInRange) {
    struct Size {
        std::uint64_t length;
        std::uint64_t amount;
    };
    const Size sizes[] = {{10, 0}, {10, 3}, {100, 60}, {100, 100}, {1000000, 200}, {50, 80}};
    for (const auto& size : sizes) {
        IndexSampler<std::uint64_t> sampler;
        Rng rng = Rng::from_seed(size.length + size.amount);
        std::vector<std::uint64_t> out{99};
        sampler.sample(rng, size.length, size.amount, out);
        const std::uint64_t expected = std::min(size.length, size.amount);
        ASSERT_EQ(out.size(), expected);
        EXPECT_EQ(std::set<std::uint64_t>(out.begin(), out.end()).size(), expected);
        for (const auto index : out) {
            EXPECT_LT(index, size.length);
        }
    }
}

TEST(IndexSampler, SmallSampleOfAHugeRangeNeedsNoMemoryOfTheRange) {
    IndexSampler<std::uint64_t> sampler;
    Rng rng = Rng::from_seed(1);
    std::vector<std::uint64_t> out;
    sampler.sample(rng, 1000000000000ULL, 3, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::set<std::uint64_t>(out.begin(), out.end()).size(), 3u);
    EXPECT_TRUE(sampler.pool.empty());
    EXPECT_TRUE(sampler.seen.empty());
}

TEST(IndexSampler, SameGeneratorStateGivesSameSample) {
    for (const std::uint64_t amount : {5u, 500u, 5000u}) {
        IndexSampler<std::uint32_t> first_sampler;
        IndexSampler<std::uint32_t> second_sampler;
        Rng first = Rng::from_seed(77);
        Rng second = Rng::from_seed(77);
        std::vector<std::uint32_t> a;
        std::vector<std::uint32_t> b;
        first_sampler.sample(first, 100000, amount, a);
        second_sampler.sample(second, 100000, amount, b);
        EXPECT_EQ(a, b);
    }
}

TEST(UniformSampleIndices, WholeRangeInOrderWhenTheAmountCoversIt) {
    const std::vector<std::uint64_t> all{0, 1, 2, 3, 4};
    EXPECT_EQ(uniform_sample_indices(5, 5, std::nullopt, 0), all);
    EXPECT_EQ(uniform_sample_indices(5, 9, 1, 0), all);
    EXPECT_TRUE(uniform_sample_indices(5, 0, 1, 0).empty());
}

TEST(UniformSampleIndices, SeedAndStreamMakeItReproducible) {
    const auto a = uniform_sample_indices(1000, 20, 42, 0);
    EXPECT_EQ(a, uniform_sample_indices(1000, 20, 42, 0));
    EXPECT_NE(a, uniform_sample_indices(1000, 20, 42, 3));
    EXPECT_NE(uniform_sample_indices(1000, 20, std::nullopt, 0),
              uniform_sample_indices(1000, 20, std::nullopt, 0));
    // Stream 3 is stream 0 of the mixed seed.
    EXPECT_EQ(uniform_sample_indices(1000, 20, 42, 3),
              uniform_sample_indices(1000, 20, stream_seed(42, 3), 0));
}

}  // namespace
}  // namespace velmoraine
