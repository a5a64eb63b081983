#include "ensemble/oob_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmoraine {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(CombinedOobTest, MergesRowsWeightedByCounts) {
    struct Case {
        const char* name;
        float px;
        std::uint32_t cx;
        float py;
        std::uint32_t cy;
        float expected;  // NaN: no estimate
    };
    const std::vector<Case> cases = {
        {"counts 0 and 0", nan, 0, nan, 0, nan},
        {"counts 2 and 0: the first prediction", 1.5f, 2, nan, 0, 1.5f},
        {"counts 0 and 3: the second prediction", nan, 0, -4.0f, 3, -4.0f},
        {"counts 2 and 3", 1.0f, 2, 6.0f, 3, (1.0f * 2.0f + 6.0f * 3.0f) / 5.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float> px = {c.px};
        const std::vector<float> py = {c.py};
        const std::vector<std::uint32_t> cx = {c.cx};
        const std::vector<std::uint32_t> cy = {c.cy};
        const auto merged = combined_oob(OobView{px, cx}, OobView{py, cy}, 1);
        ASSERT_TRUE(merged && *merged) << c.name;
        EXPECT_EQ((*merged)->counts, std::vector<std::uint32_t>{c.cx + c.cy}) << c.name;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan((*merged)->prediction[0])) << c.name;
        } else {
            EXPECT_EQ((*merged)->prediction[0], c.expected) << c.name;
        }
    }
}

TEST(CombinedOobTest, SeveralOutputsPerRowOverTheShorterLength) {
    const std::vector<float> px = {0.2f, 0.8f, nan, nan, 0.5f, 0.5f};
    const std::vector<std::uint32_t> cx = {1, 0, 4};
    const std::vector<float> py = {0.6f, 0.4f, 0.1f, 0.9f};
    const std::vector<std::uint32_t> cy = {3, 2};
    const auto merged = combined_oob(OobView{px, cx}, OobView{py, cy}, 2);
    ASSERT_TRUE(merged && *merged);
    EXPECT_EQ((*merged)->counts, (std::vector<std::uint32_t>{4, 2}));
    const std::vector<float> expected = {(0.2f * 1.0f + 0.6f * 3.0f) / 4.0f,
                                         (0.8f * 1.0f + 0.4f * 3.0f) / 4.0f, 0.1f, 0.9f};
    EXPECT_EQ((*merged)->prediction, expected);
}

TEST(CombinedOobTest, ResultsOnBothSidesOrNeither) {
    const std::vector<float> p = {1.0f};
    const std::vector<std::uint32_t> c = {1};
    const auto neither = combined_oob(std::nullopt, std::nullopt, 1);
    ASSERT_TRUE(neither);
    EXPECT_FALSE(*neither);
    for (const auto& [x, y] :
         {std::pair{std::optional<OobView>{OobView{p, c}}, std::optional<OobView>{}},
          std::pair{std::optional<OobView>{}, std::optional<OobView>{OobView{p, c}}}}) {
        const auto one = combined_oob(x, y, 1);
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().message, "forests have incompatible OOB results");
    }
}

}  // namespace
}  // namespace velmoraine
