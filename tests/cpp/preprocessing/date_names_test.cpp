#include "preprocessing/date_names.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TEST(DatePartName, DropsAFinalDateFromTheInputName) {
    const std::pair<const char*, const char*> cases[] = {
        {"saledate", "saleYear"}, {"Date", "Year"},     {"update", "upYear"},
        {"when", "whenYear"},     {"DATE", "DATEYear"}, {"ate", "ateYear"},
        {"dateOf", "dateOfYear"},
    };
    for (const auto& [input, name] : cases) {
        EXPECT_EQ(date_part_name(input, 0), name) << input;
    }
    EXPECT_EQ(date_part_name("saledate", 15), "saleElapsed");
    EXPECT_EQ(date_part_name("saledate", 9), "saleIs_quarter_start");
}

}  // namespace
}  // namespace velmoraine
