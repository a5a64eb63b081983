#include "preprocessing/marker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/number_text.h"

namespace velmoraine {
namespace {

TEST(MarkerMatches, ComparesRenderedTextsByKind) {
    struct Case {
        const char* text;
        SavedValue marker;
        bool matches;
    };
    const Case cases[] = {
        {"", {0, ""}, true},
        {"NA", {0, ""}, false},
        {"NaN", {1, ""}, true},
        {"nan", {1, "ignored"}, true},
        {"1", {1, ""}, false},
        {"x", {1, ""}, false},
        {"true", {2, "1"}, true},
        {"false", {2, "1"}, false},
        {"false", {2, "0"}, true},
        {"false", {2, "anything"}, true},
        {"true", {2, "0"}, false},
        {"0", {3, "0"}, true},
        {"-0", {3, "0"}, true},
        {"+42", {3, "42"}, true},
        {"0042", {3, "42"}, true},
        {"42", {3, "+42"}, false},
        {"42.0", {3, "42"}, false},
        {"9223372036854775808", {3, "9223372036854775808"}, false},
        {"0", {4, "0.0"}, true},
        {"-0", {4, "0"}, true},
        {"0.10000000149011612", {4, "0.1"}, false},
        {"NaN", {4, "NaN"}, false},
        {"inf", {4, "Infinity"}, true},
        {"abc", {4, "xyz"}, true},
        {"abc", {4, "1"}, false},
        {"NA", {5, "NA"}, true},
        {"0", {5, "0.0"}, false},
        {"", {5, ""}, true},
        {"x", {6, "x"}, false},
        {"", {255, ""}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(marker_matches(c.text, c.marker), c.matches)
            << "text " << c.text << " kind " << int(c.marker.kind) << " marker " << c.marker.text;
    }
}

// The shortcut for numbers must agree with rendering every number and comparing texts.
TEST(NumberMarker, AgreesWithMatchingTheRenderedText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> numbers = {0.0,  -0.0,   1.0,  -1.0, 42.0, 2.5,  0.1,
                                         static_cast<double>(0.1f), 1e20, 9007199254740992.0,
                                         9007199254740994.0, 9223372036854775808.0, nan, inf, -inf};
    const std::vector<SavedValue> markers = {
        {0, ""},      {1, ""},     {2, "1"},      {2, "0"},     {3, "0"},    {3, "-1"},
        {3, "42"},    {3, "+42"},  {3, "9007199254740993"},     {3, "9223372036854775807"},
        {4, "0"},     {4, "-0.0"}, {4, "0.1"},    {4, "1e20"},  {4, "NaN"},  {4, "inf"},
        {4, "x"},     {5, ""},     {5, "0"},      {5, "-0"},    {5, "2.5"},  {5, "2.50"},
        {5, "NaN"},   {5, "nan"},  {5, "inf"},    {5, "-inf"},  {5, "100000000000000000000"},
        {5, "1e20"},  {5, "0.10000000149011612"}, {7, "1"},
    };
    for (const SavedValue& marker : markers) {
        const NumberMarker shortcut = number_marker(marker);
        for (const double number : numbers) {
            EXPECT_EQ(shortcut.matches(number), marker_matches(shortest_fixed(number), marker))
                << "number " << shortest_fixed(number) << " kind " << int(marker.kind)
                << " marker " << marker.text;
        }
    }
}

}  // namespace
}  // namespace velmoraine
