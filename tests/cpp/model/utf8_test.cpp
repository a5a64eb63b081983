#include "model/utf8.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},                // U+00E9
        {"\xE2\x82\xAC", true},               // U+20AC
        {"\xF0\x9F\x98\x80", true},           // U+1F600
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {std::string_view("a\0b", 3), true},  // NUL is a character
        {"\xC3", false},                      // truncated
        {"\xE2\x82", false},
        {"\x80", false},      // lone continuation
        {"\xC0\xAF", false},  // overlong
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3\x28", false},  // bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
    }
}

}  // namespace
}  // namespace velmoraine
