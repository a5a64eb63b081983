#include <gtest/gtest.h>

#include <functional>

#include "model/validate.h"
#include "model_fixture.h"

namespace velmoraine {
namespace {

constexpr const char* schema = "saved preprocessing schema dimensions are invalid";
constexpr const char* mapping = "saved preprocessing feature mappings are invalid";

TEST(ValidateLoadedEncoder, ReportsTheFirstBrokenRule) {
    using Change = std::function<void(Encoder&)>;
    const struct {
        const char* what;
        Change change;
        const char* message;  // null: passes
    } cases[] = {
        {"as fitted", [](Encoder&) {}, nullptr},
        {"no input names", [](Encoder& e) { e.input_names.clear(); }, schema},
        {"an input too few", [](Encoder& e) { e.inputs.pop_back(); }, schema},
        {"an offset too many", [](Encoder& e) { e.cutoff_offsets.push_back(5); }, mapping},
        {"a group id too few", [](Encoder& e) { e.feature_group_ids.pop_back(); }, mapping},
        {"first offset not 0", [](Encoder& e) { e.cutoff_offsets[0] = 1; }, mapping},
        {"last offset short", [](Encoder& e) { e.cutoff_values.push_back(5); }, mapping},
        {"offsets decrease", [](Encoder& e) { e.cutoff_offsets = {0, 3, 2, 5}; }, mapping},
        {"column index past the columns", [](Encoder& e) { e.encoded_to_raw[2] = 2; }, mapping},
        {"mapping checked before input ranges",
         [](Encoder& e) {
             e.inputs[0] = input::Direct{3};
             e.cutoff_offsets[0] = 1;
         },
         mapping},
        // What the transform indexes with.
        {"direct input past the inputs", [](Encoder& e) { e.inputs[0] = input::Direct{3}; },
         schema},
        {"one-hot member past the inputs",
         [](Encoder& e) { e.inputs[1] = input::OneHot{{1, 3}, {"a", "b"}}; }, schema},
        {"one-hot member without a name",
         [](Encoder& e) { e.inputs[1] = input::OneHot{{1, 2}, {"a"}}; }, schema},
        {"date part input past the inputs",
         [](Encoder& e) { e.inputs[0] = input::DatePart{3, "%Y", 0}; }, schema},
        {"date part 15", [](Encoder& e) { e.inputs[0] = input::DatePart{0, "%Y", 15}; }, nullptr},
        {"date part 16", [](Encoder& e) { e.inputs[0] = input::DatePart{0, "%Y", 16}; }, schema},
        {"features out of column order", [](Encoder& e) { e.encoded_to_raw = {0, 1, 0}; }, mapping},
        {"a column feature without an encoded feature",
         [](Encoder& e) { e.columns[1].features.push_back(feature::Value{}); }, mapping},
        {"an encoded feature without a column feature",
         [](Encoder& e) { e.columns[1].features.clear(); }, mapping},
        {"dummy level past the levels",
         [](Encoder& e) { e.columns[0].features[1] = feature::Dummy{3}; }, mapping},
    };
    for (const auto& c : cases) {
        Encoder encoder = testing::small_encoder();
        c.change(encoder);
        const Status status = validate_loaded_encoder(encoder);
        if (c.message == nullptr) {
            EXPECT_TRUE(status) << c.what << ": " << status.error().message;
        } else {
            ASSERT_FALSE(status) << c.what;
            EXPECT_EQ(status.error().message, c.message) << c.what;
        }
    }
}

TEST(ValidateSavedValue, TextMustBeAScalarOfItsKind) {
    const struct {
        std::uint8_t kind;
        const char* text;
        const char* message;  // null: passes
    } cases[] = {
        {0, "anything", nullptr},
        {1, "", nullptr},
        {5, "\xC3\xA9t\xC3\xA9", nullptr},
        {2, "1", nullptr},
        {2, "0", nullptr},
        {2, "true", "saved model contains an invalid boolean"},
        {2, "", "saved model contains an invalid boolean"},
        {3, "-9223372036854775808", nullptr},
        {3, "+42", nullptr},
        {3, "9223372036854775808", "saved model contains an invalid integer"},
        {3, "+", "saved model contains an invalid integer"},
        {3, "-", "saved model contains an invalid integer"},
        {3, "", "saved model contains an invalid integer"},
        {3, " 1", "saved model contains an invalid integer"},
        {4, "1e5", nullptr},
        {4, "NaN", nullptr},
        {4, "-Infinity", nullptr},
        {4, ".5", nullptr},
        {4, "1e", "saved model contains an invalid float"},
        {4, " 1", "saved model contains an invalid float"},
        {6, "", "saved model contains an unknown scalar type"},
        {7, "x", "saved model contains an unknown scalar type"},
        {255, "", "saved model contains an unknown scalar type"},
    };
    for (const auto& c : cases) {
        const Status status = validate_saved_value({c.kind, c.text});
        if (c.message == nullptr) {
            EXPECT_TRUE(status) << int{c.kind} << " " << c.text;
        } else {
            ASSERT_FALSE(status) << int{c.kind} << " " << c.text;
            EXPECT_EQ(status.error().message, c.message);
        }
    }
    const std::vector<SavedValue> values = {{2, "1"}, {3, "x"}, {2, "x"}};
    EXPECT_EQ(validate_saved_values(values).error().message,
              "saved model contains an invalid integer");
}

}  // namespace
}  // namespace velmoraine
