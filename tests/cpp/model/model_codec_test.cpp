#include "model/model_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/parallel.h"
#include "model_fixture.h"

namespace velmoraine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bytes_of;
using testing::classification_model;
using testing::regression_model;

Bytes written(const std::function<void(ByteWriter&)>& write) {
    ByteWriter out;
    write(out);
    return std::move(out).take();
}

TEST(ModelCodec, RecordsAreWrittenByteForByte) {
    const TreeNode leaf{
        .threshold = 0, .value = 1.5f, .left = 0, .feature_word = TreeNode::leaf_word};
    const TreeNode split{.threshold = std::bit_cast<std::uint32_t>(2.0f),
                         .value = 0.5f,
                         .left = 1,
                         .feature_word = 3 | TreeNode::equality_bit};
    TreeNode class_leaf = leaf;
    class_leaf.set_leaf_block(300);
    const struct {
        const char* what;
        std::function<void(ByteWriter&)> write;
        Bytes bytes;
    } cases[] = {
        {"integer value",
         [](ByteWriter& w) { write_saved_value(w, {3, "42"}); },
         {0x03, 0x02, 0x34, 0x32}},
        {"none value", [](ByteWriter& w) { write_saved_value(w, {0, ""}); }, {0x00, 0x00}},
        {"regression leaf",
         [&](ByteWriter& w) { write_regression_node(w, leaf); },
         {0, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"regression split with left 1",
         [&](ByteWriter& w) { write_regression_node(w, split); },
         {0, 0, 0, 0x40, 0, 0, 0, 0x3F, 0x01, 0xFC, 0x03, 0, 0, 0x80}},
        {"class leaf",
         [&](ByteWriter& w) { write_class_node(w, class_leaf); },
         {0, 0, 0, 0, 0xFB, 0x2C, 0x01, 0x00, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"direct input",
         [](ByteWriter& w) { write_input_column(w, input::Direct{2}); },
         {0x00, 0x02}},
        {"one-hot input",
         [](ByteWriter& w) { write_input_column(w, input::OneHot{{1, 2}, {"a", "b"}}); },
         {0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x61, 0x01, 0x62}},
        {"date part input",
         [](ByteWriter& w) { write_input_column(w, input::DatePart{4, "%Y", 15}); },
         {0x02, 0x04, 0x02, 0x25, 0x59, 0x0F}},
        {"dummy feature",
         [](ByteWriter& w) { write_feature_kind(w, feature::Dummy{300}); },
         {0x01, 0xFB, 0x2C, 0x01}},
        {"missing indicator",
         [](ByteWriter& w) { write_feature_kind(w, feature::MissingIndicator{}); },
         {0x02}},
        {"present f32",
         [](ByteWriter& w) { write_optional_f32(w, 2.0f); },
         {0x01, 0x00, 0x00, 0x00, 0x40}},
        {"absent f32", [](ByteWriter& w) { write_optional_f32(w, std::nullopt); }, {0x00}},
        {"categorical column",
         [](ByteWriter& w) {
             write_column(w, Column{.name = "c",
                                    .values = values::Categories{{"x"}},
                                    .integral = false,
                                    .fill_value = std::nullopt,
                                    .fill_category = "x",
                                    .has_missing = true,
                                    .features = {feature::MissingIndicator{}}});
         },
         {0x01, 'c', 0x01, 0x01, 0x01, 'x', 0x00, 0x00, 0x01, 0x01, 'x', 0x01, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.write), c.bytes) << c.what;
    }
}

TEST(ModelCodec, EveryFileStartsWithTheHeaderTheVersionAndTheModelKind) {
    const Bytes start = {0x56, 0x4C, 0x4D, 0x00, 0x01, 0x00, 0x00,
                         0x00, 0x05, 0x30, 0x2E, 0x31, 0x2E, 0x31};
    const Bytes regression = bytes_of(regression_model());
    const Bytes classification = bytes_of(classification_model());
    ASSERT_GT(regression.size(), start.size());
    EXPECT_EQ(Bytes(regression.begin(), regression.begin() + 14), start);
    EXPECT_EQ(regression[14], 0x00);
    EXPECT_EQ(Bytes(classification.begin(), classification.begin() + 14), start);
    EXPECT_EQ(classification[14], 0x01);
}

TEST(ModelCodec, ASeededModelGivesTheSameBytesOnOneThreadAndOnAll) {
    const Bytes all = bytes_of(regression_model(8));
    EXPECT_EQ(bytes_of(regression_model(8)), all);
    EXPECT_EQ(with_thread_limit(1, [] { return bytes_of(regression_model(8)); }), all);
    const Bytes all_classes = bytes_of(classification_model(8));
    EXPECT_EQ(with_thread_limit(1, [] { return bytes_of(classification_model(8)); }), all_classes);
}

TEST(ModelCodec, DecodingGivesBackEveryStoredField) {
    for (const SavedModel& model : {regression_model(), classification_model()}) {
        const Bytes bytes = bytes_of(model);
        ByteReader in{std::span<const std::uint8_t>(bytes).subspan(8), 8};
        const Envelope envelope = read_envelope(in);
        ASSERT_TRUE(in.ok()) << in.fault();
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(envelope.version, "0.1.1");
        // Writing the decoded model again gives the same bytes: nothing stored was lost.
        EXPECT_EQ(bytes_of(envelope.model), bytes);
    }
}

TEST(ModelCodec, ElementsOfTheLeastSizeDecode) {
    // Each list's least element size is what a real element can take: empty names and
    // texts, one-byte integers, a leaf with a zero value.
    SavedModel model = regression_model(1);
    auto& r = testing::regression(model);
    r.encoder.input_names.back() = "";
    r.encoder.columns.back().name = "";
    r.metadata.markers.back() = {0, ""};
    r.metadata.one_hot_groups.push_back({"", {}});
    r.metadata.date_columns.push_back({0, ""});
    r.metadata.named_values.push_back({"", {0, ""}});
    r.forest.trees.push_back(Tree{{TreeNode{}}});
    const Bytes bytes = bytes_of(model);
    const Result<SavedModel> loaded = SavedModel::from_bytes(bytes);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(bytes_of(*loaded), bytes);
}

TEST(ModelCodec, NodesAcceptEveryIntegerFormThatFitsAndRefuseTheWideOne) {
    const Bytes bytes = bytes_of(testing::small_regression());
    // The root split: threshold 0.5, value 0, left 1, feature 1.
    const Bytes root = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    const auto at = std::ranges::search(bytes, root).begin();
    ASSERT_NE(at, bytes.end());
    const auto left = static_cast<std::size_t>(at - bytes.begin()) + 8;
    const auto with_left = [&](const Bytes& form) {
        Bytes changed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(left));
        changed.insert(changed.end(), form.begin(), form.end());
        changed.insert(changed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(left) + 1,
                       bytes.end());
        return changed;
    };
    for (const Bytes& form : {Bytes{0xFB, 0x01, 0x00}, Bytes{0xFC, 0x01, 0x00, 0x00, 0x00}}) {
        const Result<SavedModel> loaded = SavedModel::from_bytes(with_left(form));
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(bytes_of(*loaded), bytes);  // written back in the shortest form
    }
    const Result<SavedModel> wide =
        SavedModel::from_bytes(with_left({0xFD, 1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message, "could not decode model: the integer at byte " +
                                        std::to_string(left) + " does not fit its 32-bit field");
}

TEST(ModelCodec, LongFloatListsDecodeAcrossReservationChunks) {
    Encoder encoder = testing::small_encoder();
    encoder.cutoff_values.resize(300'001);
    for (std::size_t i = 0; i < encoder.cutoff_values.size(); ++i) {
        encoder.cutoff_values[i] = static_cast<float>(i) * 0.5f;
    }
    encoder.cutoff_values[299'999] = std::bit_cast<float>(0x7FC0BEEFu);  // a NaN payload
    const Bytes bytes = written([&](ByteWriter& w) { write_encoder(w, encoder); });
    ByteReader in(bytes, 0);
    const Encoder decoded = read_encoder(in);
    ASSERT_TRUE(in.ok()) << in.fault();
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(written([&](ByteWriter& w) { write_encoder(w, decoded); }), bytes);
    EXPECT_EQ(decoded.cutoff_values[300'000], 150'000.0f);
}

}  // namespace
}  // namespace velmoraine
