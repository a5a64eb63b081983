#include "common/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmoraine {
namespace {

Result<std::unique_ptr<int>> boxed(bool ok) {
    if (!ok) {
        return fail("no value");
    }
    return std::make_unique<int>(7);
}

// Declares the value (a move-only one), or hands the failure on unchanged.
Result<int> unboxed(bool ok) {
    VLM_ASSIGN_OR_RETURN(std::unique_ptr<int> value, boxed(ok));
    return *value + 1;
}

// Two uses in one function, the second assigning an existing variable.
Result<int> twice(bool first, bool second) {
    VLM_ASSIGN_OR_RETURN(std::unique_ptr<int> a, boxed(first));
    std::unique_ptr<int> b;
    VLM_ASSIGN_OR_RETURN(b, boxed(second));
    return *a + *b;
}

TEST(AssignOrReturn, DeclaresTheValueOrReturnsTheFailure) {
    EXPECT_EQ(unboxed(true).value(), 8);
    ASSERT_FALSE(unboxed(false));
    EXPECT_EQ(unboxed(false).error().message, "no value");
    EXPECT_EQ(twice(true, true).value(), 14);
    EXPECT_FALSE(twice(true, false));
    EXPECT_FALSE(twice(false, true));
}

}  // namespace
}  // namespace velmoraine
