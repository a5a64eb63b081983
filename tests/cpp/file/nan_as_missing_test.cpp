#include "file/nan_as_missing.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "../support/arrow_arrays.h"

namespace velmoraine {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Per row: the value, or nothing where the row is null.
std::vector<std::optional<double>> rows_of(const arrow::Array& column) {
    std::vector<std::optional<double>> rows;
    for (std::int64_t i = 0; i < column.length(); ++i) {
        if (column.IsNull(i)) {
            rows.emplace_back();
        } else if (column.type_id() == arrow::Type::FLOAT) {
            rows.emplace_back(static_cast<const arrow::FloatArray&>(column).Value(i));
        } else {
            rows.emplace_back(static_cast<const arrow::DoubleArray&>(column).Value(i));
        }
    }
    return rows;
}

TEST(NanAsMissing, NanBecomesNullWhereverItStands) {
    struct Case {
        std::vector<std::optional<double>> values;
        std::int64_t offset;  // the column is sliced from here to its end
        std::vector<std::optional<double>> expected;
    };
    const std::vector<Case> cases = {
        {{nan, 1.0, 2.0}, 0, {std::nullopt, 1.0, 2.0}},
        {{1.0, nan, std::nullopt, 2.0}, 0, {1.0, std::nullopt, std::nullopt, 2.0}},
        {{1.0, 2.0, nan}, 0, {1.0, 2.0, std::nullopt}},
        {{inf, -inf, nan}, 0, {inf, -inf, std::nullopt}},
        {{nan, 5.0, nan, 6.0, 7.0, nan, 8.0, 9.0, nan},
         3,
         {6.0, 7.0, std::nullopt, 8.0, 9.0, std::nullopt}},
    };
    for (const Case& c : cases) {
        for (const bool single : {false, true}) {
            std::shared_ptr<arrow::Array> column = testing::doubles(c.values);
            if (single) {
                std::vector<std::optional<float>> floats;
                for (const auto& v : c.values) {
                    floats.push_back(v ? std::optional<float>(static_cast<float>(*v))
                                       : std::nullopt);
                }
                column = testing::floats(floats);
            }
            column = column->Slice(c.offset);
            const auto batch =
                arrow::RecordBatch::Make(arrow::schema({arrow::field("x", column->type(), false)}),
                                         column->length(), {column});
            const auto result = nan_as_missing(batch);
            ASSERT_TRUE(result);
            ASSERT_TRUE((*result)->ValidateFull().ok());
            EXPECT_EQ(rows_of(*(*result)->column(0)), c.expected) << c.offset << single;
            EXPECT_TRUE((*result)->schema()->field(0)->nullable());
        }
    }
}

TEST(NanAsMissing, ABatchWithoutNanIsReturnedAsItIs) {
    const auto batch = testing::batch(
        {"x", "n", "s"}, {testing::doubles({1.0, std::nullopt, inf}), testing::int64s({1, 2, 3}),
                          testing::strings({"NaN", "b", "c"})});
    const auto result = nan_as_missing(batch);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get(), batch.get());
}

}  // namespace
}  // namespace velmoraine
