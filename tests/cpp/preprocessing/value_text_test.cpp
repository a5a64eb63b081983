#include "preprocessing/value_text.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <cmath>

#include "../support/arrow_arrays.h"

namespace velmoraine {
namespace {

using testing::make_array;

std::vector<std::optional<std::string>> texts(const raw::Text& column) {
    std::vector<std::optional<std::string>> out;
    for (const auto& value : column.values) {
        out.push_back(value ? std::optional<std::string>(std::string(*value)) : std::nullopt);
    }
    return out;
}

std::vector<std::optional<std::string>> read(const std::shared_ptr<arrow::Array>& array,
                                             SavedValue marker = {0, ""}) {
    Result<raw::Text> column = read_text(array, marker, "could not read Arrow value: ");
    EXPECT_TRUE(column) << (column ? "" : column.error().message);
    return column ? texts(*column) : std::vector<std::optional<std::string>>{};
}

using Texts = std::vector<std::optional<std::string>>;

TEST(ReadText, RendersDatesTimesAndTimestampsInIsoForm) {
    const auto date32 = make_array<arrow::Date32Builder, std::int32_t>(
        arrow::date32(), {18690, std::nullopt, -1, 0, -719528});
    EXPECT_EQ(read(date32),
              (Texts{"2021-03-04", std::nullopt, "1969-12-31", "1970-01-01", "0000-01-01"}));
    const auto date64 =
        make_array<arrow::Date64Builder, std::int64_t>(arrow::date64(), {1614816000000, -1});
    EXPECT_EQ(read(date64), (Texts{"2021-03-04", "1969-12-31"}));

    const auto seconds = make_array<arrow::Time32Builder, std::int32_t>(
        arrow::time32(arrow::TimeUnit::SECOND), {37800, 0, 86399});
    EXPECT_EQ(read(seconds), (Texts{"10:30:00", "00:00:00", "23:59:59"}));
    const auto millis = make_array<arrow::Time32Builder, std::int32_t>(
        arrow::time32(arrow::TimeUnit::MILLI), {37800000, 37800500});
    EXPECT_EQ(read(millis), (Texts{"10:30:00", "10:30:00.500"}));
    const auto nanos = make_array<arrow::Time64Builder, std::int64_t>(
        arrow::time64(arrow::TimeUnit::NANO), {37800000000001});
    EXPECT_EQ(read(nanos), (Texts{"10:30:00.000000001"}));

    const std::int64_t instant = 1614853800;  // 2021-03-04T10:30:00 UTC
    struct Case {
        std::shared_ptr<arrow::DataType> type;
        std::int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {arrow::timestamp(arrow::TimeUnit::SECOND), instant, "2021-03-04T10:30:00"},
        {arrow::timestamp(arrow::TimeUnit::MILLI), instant * 1000 + 250, "2021-03-04T10:30:00.250"},
        {arrow::timestamp(arrow::TimeUnit::MICRO), -1, "1969-12-31T23:59:59.999999"},
        {arrow::timestamp(arrow::TimeUnit::SECOND, "+02:00"), instant, "2021-03-04T12:30:00+02:00"},
        {arrow::timestamp(arrow::TimeUnit::SECOND, "-0530"), instant, "2021-03-04T05:00:00-05:30"},
        {arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), instant, "2021-03-04T10:30:00+00:00"},
        // A named zone is written as the same instant in UTC.
        {arrow::timestamp(arrow::TimeUnit::SECOND, "Europe/Paris"), instant,
         "2021-03-04T10:30:00+00:00"},
        {arrow::timestamp(arrow::TimeUnit::NANO), std::numeric_limits<std::int64_t>::min(),
         "1677-09-21T00:12:43.145224192"},
    };
    for (const Case& c : cases) {
        const auto array = make_array<arrow::TimestampBuilder, std::int64_t>(c.type, {c.value});
        EXPECT_EQ(read(array), (Texts{c.text})) << c.type->ToString();
    }
}

TEST(ReadText, RendersNumbersAndBooleansAsMarkersSeeThem) {
    EXPECT_EQ(read(testing::int64s({5, -3, std::nullopt})), (Texts{"5", "-3", std::nullopt}));
    // Widened to 64 bits: 1e20f is 100000002004087734272, whose shortest digits are 17.
    EXPECT_EQ(read(testing::floats({0.1f, 1e20f})),
              (Texts{"0.10000000149011612", "100000002004087730000"}));
    EXPECT_EQ(read(testing::doubles({2.5, std::nan("")})), (Texts{"2.5", "NaN"}));
    EXPECT_EQ(read(testing::bools({true, false})), (Texts{"true", "false"}));
}

TEST(ReadText, ViewsStringsInPlaceThroughOffsetsAndNulls) {
    const auto array =
        testing::strings({std::nullopt, "a", "", std::nullopt, "NA", "b", std::nullopt});
    const auto sliced = array->Slice(1, 5);
    // The empty text is missing under every marker; the other missing texts unless the
    // marker is kind 0; a marker adds its own text.
    EXPECT_EQ(read(sliced), (Texts{"a", std::nullopt, std::nullopt, "NA", "b"}));
    EXPECT_EQ(read(sliced, {5, ""}), (Texts{"a", std::nullopt, std::nullopt, std::nullopt, "b"}));
    EXPECT_EQ(read(sliced, {5, "b"}),
              (Texts{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    const Result<raw::Text> column = read_text(sliced, {5, ""}, "");
    ASSERT_TRUE(column);
    const auto& strings = static_cast<const arrow::StringArray&>(*sliced);
    EXPECT_EQ(column->values[0]->data(), strings.GetView(0).data());  // no copy
    const auto large = make_array<arrow::LargeStringBuilder, std::string>(arrow::large_utf8(),
                                                                          {"x", std::nullopt});
    EXPECT_EQ(read(large), (Texts{"x", std::nullopt}));
    const auto view = make_array<arrow::StringViewBuilder, std::string>(
        arrow::utf8_view(), {"a string longer than twelve bytes", "short"});
    EXPECT_EQ(read(view), (Texts{"a string longer than twelve bytes", "short"}));
}

TEST(ReadText, DictionaryRowsTakeTheirEntrysText) {
    const auto entries = testing::strings({"x", std::nullopt, "NA"});
    const auto array = testing::dictionary({0, 1, std::nullopt, 2, 0}, entries);
    EXPECT_EQ(read(array, {5, "NA"}), (Texts{"x", std::nullopt, std::nullopt, std::nullopt, "x"}));
    EXPECT_TRUE(value_is_null(*array, 1));
    EXPECT_TRUE(value_is_null(*array, 2));
    EXPECT_FALSE(value_is_null(*array, 3));
    EXPECT_EQ(render_value(*array, 3), "NA");
}

TEST(ReadText, OtherTypesUseArrowsScalarText) {
    auto type = arrow::decimal128(5, 2);
    arrow::Decimal128Builder builder(type);
    ASSERT_TRUE(builder.Append(arrow::Decimal128(12345)).ok());
    const auto array = builder.Finish().ValueOrDie();
    EXPECT_EQ(read(array), (Texts{"123.45"}));
    EXPECT_EQ(render_value(*array, 0), "123.45");
}

}  // namespace
}  // namespace velmoraine
