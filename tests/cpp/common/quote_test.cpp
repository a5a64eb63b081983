#include "common/quote.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TEST(QuotedName, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(quoted_name("price"), "\"price\"");
    EXPECT_EQ(quoted_name(""), "\"\"");
    EXPECT_EQ(quoted_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted_name("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
    EXPECT_EQ(quoted_name(std::string("nul\0bell\adel\x7f", 13)),
              "\"nul\\u0000bell\\u0007del\\u007f\"");
    EXPECT_EQ(quoted_name("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
}  // namespace velmoraine
