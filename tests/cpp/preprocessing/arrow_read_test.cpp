#include "preprocessing/arrow_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"

namespace velmoraine {
namespace {

using testing::make_array;
using Numbers = std::vector<std::optional<float>>;

Numbers numbers(const std::shared_ptr<arrow::Array>& array, const SavedValue& marker) {
    Result<RawColumn> column = arrow_column(array, marker);
    EXPECT_TRUE(column) << (column ? "" : column.error().message);
    if (!column || !std::holds_alternative<raw::Numeric>(*column)) {
        ADD_FAILURE() << "not a numeric column";
        return {};
    }
    return std::get<raw::Numeric>(*column).values;
}

TEST(ArrowColumn, AppliesTheMarkerToTheRenderedNumber) {
    const auto zero = testing::int64s({0, 1});
    const auto tenth = testing::floats({0.1f});
    const auto nan = testing::doubles({std::nan(""), 1.0});
    const auto flags = testing::bools({true, false, std::nullopt});
    struct Case {
        const char* name;
        std::shared_ptr<arrow::Array> array;
        SavedValue marker;
        Numbers expected;
    };
    const Case cases[] = {
        {"integer marker", zero, {3, "0"}, {std::nullopt, 1.0f}},
        {"float marker, numeric comparison", zero, {4, "0.0"}, {std::nullopt, 1.0f}},
        {"text marker, text comparison", zero, {5, "0.0"}, {0.0f, 1.0f}},
        {"float32 0.1 renders with all its digits", tenth, {4, "0.1"}, {0.1f}},
        {"boolean marker 1", flags, {2, "1"}, {std::nullopt, 0.0f, std::nullopt}},
        {"boolean marker 0", flags, {2, "0"}, {1.0f, std::nullopt, std::nullopt}},
        {"nan marker", nan, {1, ""}, {std::nullopt, 1.0f}},
        {"text marker NaN", nan, {5, "NaN"}, {std::nullopt, 1.0f}},
        // Shortest digits padded with zeros, not the exact binary value 12344999999999999737856.
        {"text marker of a large number",
         testing::doubles({1.2345e22, 1.0}),
         {5, "12345000000000000000000"},
         {std::nullopt, 1.0f}},
        {"boolean marker, TRUE", flags, {2, "1"}, {std::nullopt, 0.0f, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numbers(c.array, c.marker), c.expected) << c.name;
    }
    const Numbers kept = numbers(nan, {0, ""});
    ASSERT_TRUE(kept[0].has_value());
    EXPECT_TRUE(std::isnan(*kept[0]));
}

template <class Builder, class T>
void expect_nulls_and_slices(const std::shared_ptr<arrow::DataType>& type) {
    const auto array =
        make_array<Builder, T>(type, {std::nullopt, T(1), T(2), std::nullopt, T(3), std::nullopt});
    EXPECT_EQ(numbers(array, {0, ""}),
              (Numbers{std::nullopt, 1.0f, 2.0f, std::nullopt, 3.0f, std::nullopt}))
        << type->ToString();
    EXPECT_EQ(numbers(array->Slice(2, 3), {3, "3"}), (Numbers{2.0f, std::nullopt, std::nullopt}))
        << type->ToString();
    EXPECT_EQ(numbers(array->Slice(6, 0), {0, ""}), Numbers{}) << type->ToString();
}

TEST(ArrowColumn, ReadsEveryNumericTypeWithNullsFirstInTheMiddleAndLast) {
    expect_nulls_and_slices<arrow::Int8Builder, std::int8_t>(arrow::int8());
    expect_nulls_and_slices<arrow::Int16Builder, std::int16_t>(arrow::int16());
    expect_nulls_and_slices<arrow::Int32Builder, std::int32_t>(arrow::int32());
    expect_nulls_and_slices<arrow::Int64Builder, std::int64_t>(arrow::int64());
    expect_nulls_and_slices<arrow::UInt8Builder, std::uint8_t>(arrow::uint8());
    expect_nulls_and_slices<arrow::UInt16Builder, std::uint16_t>(arrow::uint16());
    expect_nulls_and_slices<arrow::UInt32Builder, std::uint32_t>(arrow::uint32());
    expect_nulls_and_slices<arrow::UInt64Builder, std::uint64_t>(arrow::uint64());
    expect_nulls_and_slices<arrow::FloatBuilder, float>(arrow::float32());
    expect_nulls_and_slices<arrow::DoubleBuilder, double>(arrow::float64());
    const auto flags = testing::bools({std::nullopt, true, false, std::nullopt});
    EXPECT_EQ(numbers(flags->Slice(1), {0, ""}), (Numbers{1.0f, 0.0f, std::nullopt}));
}

TEST(ArrowColumn, ConvertsToTheNearestFloatInOneRounding) {
    // Through a double, 2^53 + 2^29 + 1 would round twice and land on 2^53.
    const std::int64_t twice_rounded = (std::int64_t{1} << 53) + (std::int64_t{1} << 29) + 1;
    EXPECT_EQ(numbers(testing::int64s({twice_rounded}), {0, ""}), (Numbers{0x1p53f + 0x1p30f}));
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(
        numbers(testing::doubles({1e300, -1e300, double(largest) * (1 + 1e-9), 1e-50}), {0, ""}),
        (Numbers{inf, -inf, largest, 0.0f}));
    EXPECT_EQ(numbers(make_array<arrow::UInt64Builder, std::uint64_t>(
                          arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()}),
                      {0, ""}),
              (Numbers{0x1p64f}));
}

TEST(ArrowColumn, ReadsTextTypesAsText) {
    const std::shared_ptr<arrow::Array> arrays[] = {
        testing::strings({"a"}),
        make_array<arrow::Date32Builder, std::int32_t>(arrow::date32(), {0}),
        make_array<arrow::TimestampBuilder, std::int64_t>(arrow::timestamp(arrow::TimeUnit::SECOND),
                                                          {0}),
        make_array<arrow::Time64Builder, std::int64_t>(arrow::time64(arrow::TimeUnit::MICRO), {0}),
    };
    const char* expected[] = {"a", "1970-01-01", "1970-01-01T00:00:00", "00:00:00"};
    for (std::size_t i = 0; i < std::size(arrays); ++i) {
        Result<RawColumn> column = arrow_column(arrays[i], {0, ""});
        ASSERT_TRUE(column && std::holds_alternative<raw::Text>(*column)) << expected[i];
        EXPECT_EQ(std::get<raw::Text>(*column).values[0], expected[i]);
    }
}

TEST(ArrowColumn, ReadsDictionariesAsCodesIntoRenderedEntries) {
    const auto entries = testing::int64s({10, std::nullopt, 0});
    const auto array = testing::dictionary({0, 1, std::nullopt, 2}, entries);
    Result<RawColumn> column = arrow_column(array->Slice(0, 4), {3, "0"});
    ASSERT_TRUE(column && std::holds_alternative<raw::Dictionary>(*column));
    const auto& read = std::get<raw::Dictionary>(*column);
    EXPECT_EQ(read.codes, (std::vector<std::int32_t>{0, 1, -1, 2}));
    // The marker applies to entries: the null entry and the entry "0" are absent.
    EXPECT_EQ(read.dictionary->values,
              (std::vector<std::optional<std::string_view>>{"10", std::nullopt, std::nullopt}));
}

TEST(ArrowColumn, ReadsDictionaryKeysPastTheSignedRangeAsMissing) {
    const auto keys =
        make_array<arrow::UInt32Builder, std::uint32_t>(arrow::uint32(), {0, 3000000000u});
    const auto type = arrow::dictionary(arrow::uint32(), arrow::utf8());
    const auto array =
        std::make_shared<arrow::DictionaryArray>(type, keys, testing::strings({"a"}));
    Result<RawColumn> column = arrow_column(array, {0, ""});
    ASSERT_TRUE(column);
    EXPECT_EQ(std::get<raw::Dictionary>(*column).codes, (std::vector<std::int32_t>{0, -1}));
}

TEST(ArrowColumn, ReadsADictionaryOnlyUpToItsLargestKeyInUse) {
    // Entries past the largest key name no row. A dictionary of a type without storage may
    // declare any length: reading all of it would never end.
    const auto keys = make_array<arrow::Int32Builder, std::int32_t>(arrow::int32(), {1, 0, 1});
    const auto entries = std::make_shared<arrow::StructArray>(
        arrow::struct_({}), std::int64_t{1} << 55, std::vector<std::shared_ptr<arrow::Array>>{});
    const auto type = arrow::dictionary(arrow::int32(), entries->type());
    const auto huge = std::make_shared<arrow::DictionaryArray>(type, keys, entries);
    Result<RawColumn> column = arrow_column(huge, {0, ""});
    ASSERT_TRUE(column);
    EXPECT_EQ(std::get<raw::Dictionary>(*column).dictionary->values.size(), 2u);

    const auto texts =
        std::make_shared<arrow::DictionaryArray>(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                 keys, testing::strings({"a", "b", "c", "d"}));
    column = arrow_column(texts, {0, ""});
    ASSERT_TRUE(column);
    EXPECT_EQ(std::get<raw::Dictionary>(*column).dictionary->values,
              (std::vector<std::optional<std::string_view>>{"a", "b"}));
}

TEST(ArrowColumn, RefusesUnsupportedTypesByName) {
    arrow::Decimal128Builder decimals(arrow::decimal128(5, 2));
    ASSERT_TRUE(decimals.Append(arrow::Decimal128(1)).ok());
    arrow::ListBuilder lists(arrow::default_memory_pool(), std::make_shared<arrow::Int32Builder>());
    ASSERT_TRUE(lists.AppendNull().ok());
    const std::pair<std::shared_ptr<arrow::Array>, const char*> cases[] = {
        {make_array<arrow::HalfFloatBuilder, std::uint16_t>(arrow::float16(), {0}),
         "unsupported Arrow column type halffloat"},
        {decimals.Finish().ValueOrDie(), "unsupported Arrow column type decimal128(5, 2)"},
        {make_array<arrow::BinaryBuilder, std::string>(arrow::binary(), {"x"}),
         "unsupported Arrow column type binary"},
        {lists.Finish().ValueOrDie(), "unsupported Arrow column type list<item: int32>"},
    };
    for (const auto& [array, message] : cases) {
        const Result<RawColumn> column = arrow_column(array, {0, ""});
        ASSERT_FALSE(column) << message;
        EXPECT_EQ(column.error().message, message);
    }
}

TEST(ArrowColumns, ChecksTheMarkerCountBeforeReadingAnyColumn) {
    const std::vector<std::shared_ptr<arrow::Array>> arrays = {
        testing::int64s({1}), make_array<arrow::BinaryBuilder, std::string>(arrow::binary(), {"x"}),
        testing::int64s({1}), testing::int64s({1})};
    const std::vector<SavedValue> three(3);
    const auto read = arrow_columns(arrays, three, {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "missing_values must have one value per column");
    const std::vector<SavedValue> four(4);
    const auto unsupported = arrow_columns(arrays, four, {});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message, "unsupported Arrow column type binary");
}

// Strings, dictionary entries and values read as text follow one rule: the missing texts
// are missing whatever the marker (besides what it adds), unless the column keeps them.
TEST(ArrowColumns, MissingTextsAreMissingInEveryTextColumn) {
    using Texts = std::vector<std::optional<std::string_view>>;
    const auto texts = testing::strings({"a", "NA", "", "null", "-999", "N/A"});
    const auto dictionary =
        testing::dictionary({0, 1, 2, 3}, testing::strings({"a", "NA", "", "None"}));
    const std::vector<std::shared_ptr<arrow::Array>> arrays = {texts, texts, dictionary, texts};
    const std::vector<SavedValue> markers = {{5, ""}, {3, "-999"}, {5, ""}, {5, ""}};
    const KeptTexts kept[] = {0, 0, 0, KeptTexts{1} << 12};  // the last keeps "NA"
    Result<std::vector<RawColumn>> read = arrow_columns(arrays, markers, {}, kept);
    ASSERT_TRUE(read) << read.error().message;
    const auto none = std::nullopt;
    EXPECT_EQ(std::get<raw::Text>((*read)[0]).values, (Texts{"a", none, none, none, "-999", none}));
    EXPECT_EQ(std::get<raw::Text>((*read)[1]).values, (Texts{"a", none, none, none, none, none}));
    EXPECT_EQ(std::get<raw::Dictionary>((*read)[2]).dictionary->values,
              (Texts{"a", none, none, none}));
    EXPECT_EQ(std::get<raw::Text>((*read)[3]).values, (Texts{"a", "NA", none, none, "-999", none}));
    // Numbers and Booleans are no texts: a kept list or the missing texts do not touch them.
    Result<RawColumn> numbers = arrow_column(testing::doubles({std::nan(""), 0.0}), {5, ""});
    ASSERT_TRUE(numbers);
    EXPECT_TRUE(std::isnan(*std::get<raw::Numeric>(*numbers).values[0]));
}

TEST(ArrowColumns, ReadsListedColumnsAsTextInArrayOrder) {
    const std::vector<std::shared_ptr<arrow::Array>> arrays = {
        testing::int64s({20210304, std::nullopt}), testing::int64s({7, 8}),
        testing::bools({true, false})};
    const std::vector<SavedValue> markers = {{0, ""}, {0, ""}, {2, "0"}};
    const std::uint64_t as_text[] = {0, 2, 99};
    Result<std::vector<RawColumn>> read = arrow_columns(arrays, markers, as_text);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ(std::get<raw::Text>((*read)[0]).values,
              (std::vector<std::optional<std::string_view>>{"20210304", std::nullopt}));
    EXPECT_EQ(std::get<raw::Numeric>((*read)[1]).values, (Numbers{7.0f, 8.0f}));
    EXPECT_EQ(std::get<raw::Text>((*read)[2]).values,
              (std::vector<std::optional<std::string_view>>{"true", std::nullopt}));
}

}  // namespace
}  // namespace velmoraine
