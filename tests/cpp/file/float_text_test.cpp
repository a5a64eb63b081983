#include "file/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "common/number_text.h"

namespace velmoraine {
namespace {

TEST(FloatText, LaysOutShortestDigits) {
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"},
        {100.0f, "100.0"},
        {1.0f, "1.0"},
        {250.0f, "250.0"},
        {1.5e-7f, "1.5e-7"},
        {12345678.0f, "12345678.0"},
        {12.34f, "12.34"},
        {0.001234f, "0.001234"},
        {1e-5f, "0.00001"},      // e = -4
        {1.5e-6f, "0.0000015"},  // e = -5, the last fixed form
        {1e-6f, "0.000001"},     // e = -5 as well
        {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},  // whole, e = 13
        {1e13f, "1e13"},             // whole, e = 14
        {1.5e20f, "1.5e20"},
        {123456.79f, "123456.79"},
        {1.2345678e13f, "1.2345678e13"},
        {3.4028235e38f, "3.4028235e38"},
        {-3.4028235e38f, "-3.4028235e38"},
        {-2.5f, "-2.5"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_text(value), text) << text;
    }
}

TEST(FloatText, EveryTextReadsBackToTheSameFloat) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 200000; ++i) {
        const float value = std::bit_cast<float>(bits(gen));
        if (std::isnan(value)) {
            continue;
        }
        const std::string text = float_text(value);
        ASSERT_LE(text.size(), max_float_text);
        const std::optional<float> back = parse_float32(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value)) << text;
    }
}

}  // namespace
}  // namespace velmoraine
