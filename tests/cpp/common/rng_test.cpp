#include "common/rng.h"

#include <gtest/gtest.h>

#include <set>

#include "../chi_square.h"

namespace velmoraine {
namespace {

struct KnownAnswer {
    std::uint64_t seed;
    std::uint64_t draws[3];
};

// Computed by an independent implementation of ChaCha12 with the PCG key expansion.
TEST(Rng, MatchesKnownAnswers) {
    const KnownAnswer cases[] = {
        {0, {0xbb2a3fb2cd2c6f7fULL, 0xc6017c948e27697bULL, 0x069dc102cf310a16ULL}},
        {42, {0x86cc7763222724a2ULL, 0x8af00a133fad517dULL, 0xa2ef6071de5134d1ULL}},
        {18446744073709551615ULL,
         {0x0fa798482e3d5fb8ULL, 0x0a3370b44112469eULL, 0x12a43d6f65c61658ULL}},
    };
    for (const auto& c : cases) {
        Rng rng = Rng::from_seed(c.seed);
        for (const auto expected : c.draws) {
            EXPECT_EQ(rng.next_u64(), expected) << "seed " << c.seed;
        }
    }
}

TEST(Rng, SixtyFourBitDrawStraddlesTheRefill) {
    Rng rng = Rng::from_seed(7);
    for (int i = 0; i < 63; ++i) {
        (void)rng.next_u32();
    }
    EXPECT_EQ(rng.next_u64(), 0x2b97760a765ee051ULL);
}

TEST(Rng, SixtyFourBitDrawIsLowWordThenHighWord) {
    Rng words = Rng::from_seed(5);
    Rng pairs = Rng::from_seed(5);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t low = words.next_u32();
        const std::uint64_t high = words.next_u32();
        EXPECT_EQ(pairs.next_u64(), low | (high << 32));
    }
}

TEST(Rng, StreamZeroIsTheSeedAndOtherStreamsDiffer) {
    EXPECT_EQ(stream_seed(42, 0), 42u);
    EXPECT_EQ(stream_seed(0, 1), 0x9E3779B97F4A7C15ULL);
    Rng plain = Rng::from_seed(42);
    Rng stream0 = Rng::from_stream(42, 0);
    Rng stream3 = Rng::from_stream(42, 3);
    const std::uint64_t first = plain.next_u64();
    EXPECT_EQ(stream0.next_u64(), first);
    EXPECT_NE(stream3.next_u64(), first);
}

TEST(Rng, BelowIsUniformForSmallAndHugeBounds) {
    // An off-by-one would leave a cell empty or add one.
    Rng rng = Rng::from_seed(11);
    std::vector<std::uint64_t> small(6);
    for (int i = 0; i < 120000; ++i) {
        const auto value = rng.below(6);
        ASSERT_LT(value, 6u);
        ++small[value];
    }
    EXPECT_LT(testing::chi_square_uniform(small), testing::chi_square_bound(small.size()));

    // Three quarters of the word range, on the 32-bit and the 64-bit path: reducing a draw
    // modulo the bound would make the lowest third twice as likely as each other third.
    for (const std::uint64_t third : {1ULL << 30, 1ULL << 62}) {
        const std::uint64_t bound = 3 * third;
        std::vector<std::uint64_t> thirds(3);
        for (int i = 0; i < 90000; ++i) {
            const auto value = rng.below(bound);
            ASSERT_LT(value, bound);
            ++thirds[value / third];
        }
        EXPECT_LT(testing::chi_square_uniform(thirds), testing::chi_square_bound(thirds.size()))
            << bound;
    }
}

TEST(Rng, BelowOneNeverDrawsAnythingElse) {
    Rng rng = Rng::from_seed(3);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(rng.below(1), 0u);
    }
}

TEST(FreshSeed, DrawsDifferentSeeds) {
    std::set<std::uint64_t> seeds;
    for (int i = 0; i < 1000; ++i) {
        seeds.insert(fresh_seed());
    }
    EXPECT_EQ(seeds.size(), 1000u);
}

}  // namespace
}  // namespace velmoraine
