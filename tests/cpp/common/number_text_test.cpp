#include "common/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace velmoraine {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ShortestFixed, WritesShortestRoundTripDigitsWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {5.0, "5"},
        {2.5, "2.5"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1e20, "100000000000000000000"},
        // Large numbers: the shortest digits padded with zeros, not the exact binary value.
        {1.2345e22, "12345000000000000000000"},
        {1e17, "100000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {-9.87654321e30, "-9876543210000000000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {1e-7, "0.0000001"},
        {1.25e-10, "0.000000000125"},
        {-0.0, "-0"},
        {-1234.5, "-1234.5"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest_fixed(value), text) << text;
    }
    EXPECT_EQ(shortest_fixed(0.1f), "0.1");
    EXPECT_EQ(shortest_fixed(1e20f), "100000000000000000000");
    EXPECT_EQ(shortest_fixed(3.4028235e38f), "340282350000000000000000000000000000000");
}

TEST(ShortestFixed, ExtremeValuesReadBack) {
    const double cases[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min()};
    for (const double value : cases) {
        const std::string text = shortest_fixed(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(parse_float64(text), value) << text;
    }
}

TEST(ParseTruth, ReadsTheSpellingsOfBooleansThatTablesWrite) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"true", true},      {"True", true},     {"TRUE", true},          {"false", false},
        {"False", false},    {"FALSE", false},   {"tRUE", std::nullopt},  {"yes", std::nullopt},
        {"1", std::nullopt}, {"", std::nullopt}, {" true", std::nullopt}, {"t", std::nullopt},
    };
    for (const auto& [text, truth] : cases) {
        EXPECT_EQ(parse_truth(text), truth) << text;
    }
}

TEST(ParseFloat, FollowsTheDecimalGrammar) {
    const std::pair<const char*, double> accepted[] = {
        {"1", 1.0},       {"+1.5", 1.5},       {"-2", -2.0},           {".5", 0.5},
        {"5.", 5.0},      {"1e3", 1000.0},     {"1E-3", 0.001},        {"2.5e+2", 250.0},
        {"inf", inf},     {"-Infinity", -inf}, {"+INF", inf},          {"1e400", inf},
        {"-1e400", -inf}, {"1e-400", 0.0},     {"0e99999999999", 0.0},
    };
    for (const auto& [text, value] : accepted) {
        ASSERT_TRUE(parse_float64(text).has_value()) << text;
        EXPECT_EQ(*parse_float64(text), value) << text;
    }
    for (const char* text : {"nan", "NaN", "-nAn"}) {
        ASSERT_TRUE(parse_float64(text).has_value()) << text;
        EXPECT_TRUE(std::isnan(*parse_float64(text))) << text;
    }
    const char* rejected[] = {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "0x10", "++1",
                              "+-1", "1.2.3", "infinite", "nan(1)", "1,5", "in", "--inf",
                              // Bytes just outside the digits, among eight fraction bytes.
                              "0.1234/67", "0.12345:7", "12.3456a", "-.1234567 ", "1.2345678e",
                              "0.1\x80\x80\x80\x80\x80\x80"};
    for (const char* text : rejected) {
        EXPECT_FALSE(parse_float64(text).has_value()) << text;
        EXPECT_FALSE(parse_float32(text).has_value()) << text;
    }
}

TEST(ParseFloat, ThirtyTwoBitsRoundToTheNearestFloat) {
    EXPECT_EQ(parse_float32("0.1"), 0.1f);
    EXPECT_EQ(parse_float32("3.4028235e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(parse_float32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_float32("-1e39"), -std::numeric_limits<float>::infinity());
}

// Plain decimals take a short path (one division of exact values); they must read exactly as
// the full parse reads them, near the largest exact mantissas and fraction lengths as well.
TEST(ParseFloat, PlainDecimalsReadAsTheFullParseReadsThem) {
    std::mt19937_64 random(12);
    // Near the largest exact mantissas, and float ties: 16777217, and 167772170 with one
    // fraction digit, lie half way between two floats.
    const std::uint64_t mantissas[] = {1,
                                       7,
                                       16777215,
                                       16777216,
                                       16777217,
                                       167772170,
                                       9007199254740991,
                                       9007199254740992,
                                       9007199254740993};
    for (int n = 0; n < 300000; ++n) {
        const std::uint64_t m = n < 90 ? mantissas[n % 9] : random() >> (random() % 64);
        const int fraction = n < 90 ? n / 9 % 3 : static_cast<int>(random() % 25);
        std::string text = std::to_string(m);
        if (fraction > 0) {
            text.insert(
                0,
                static_cast<std::size_t>(std::max(0, fraction + 1 - static_cast<int>(text.size()))),
                '0');
            text.insert(text.size() - static_cast<std::size_t>(fraction), ".");
        }
        if (n % 3 == 0) {
            text.insert(0, "-");
        }
        float expected32 = 0;
        double expected64 = 0;
        const char* end = text.data() + text.size();
        ASSERT_EQ(std::from_chars(text.data(), end, expected32).ptr, end) << text;
        ASSERT_EQ(std::from_chars(text.data(), end, expected64).ptr, end) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*parse_float32(text)),
                  std::bit_cast<std::uint32_t>(expected32))
            << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*parse_float64(text)),
                  std::bit_cast<std::uint64_t>(expected64))
            << text;
    }
}

TEST(ParseInt64, AcceptsOneOptionalSignAndDigitsInRange) {
    const std::pair<const char*, std::int64_t> accepted[] = {
        {"5", 5},
        {"+5", 5},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, value] : accepted) {
        EXPECT_EQ(parse_int64(text), value) << text;
    }
    for (const char* text : {"", "+", "-", "+-1", "-+1", "1.0", " 1", "1 ", "1e3",
                             "9223372036854775808", "-9223372036854775809"}) {
        EXPECT_FALSE(parse_int64(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace velmoraine
