#include "model/saved_model.h"

#include <gtest/gtest.h>

#include <random>

#include "classification/class_tree.h"
#include "model_fixture.h"

namespace velmoraine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bytes_of;

const std::string malformed = "unsupported or malformed Velmoraine model";
const std::string decode_prefix = "could not decode model: ";

std::string load_error(const Bytes& bytes) {
    const Result<SavedModel> model = SavedModel::from_bytes(bytes);
    return model ? std::string() : model.error().message;
}

// The header, the version 0.1.1 and then `rest`.
Bytes file_with(const Bytes& rest) {
    Bytes bytes(model_file_header.begin(), model_file_header.end());
    const Bytes version = {0x05, '0', '.', '1', '.', '1'};
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

TEST(FromBytes, RefusesWhatIsNotAModelFile) {
    const Bytes valid = bytes_of(testing::small_regression());
    Bytes format_two = valid;
    format_two[4] = 2;
    Bytes no_zero = valid;
    no_zero[3] = ' ';
    Bytes magic = valid;
    magic[0] = 'v';
    for (const Bytes& bytes :
         {Bytes{}, Bytes(valid.begin(), valid.begin() + 7), format_two, no_zero, magic}) {
        EXPECT_EQ(load_error(bytes), malformed);
    }
}

TEST(FromBytes, TheEnvelopeMustEndTheFile) {
    Bytes bytes = bytes_of(testing::small_regression());
    bytes.push_back(0);
    EXPECT_EQ(load_error(bytes), "saved model contains trailing data");
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(load_error(bytes).rfind(decode_prefix, 0), 0u) << load_error(bytes);
}

TEST(FromBytes, DecodeFaultsNameWhatWasWrong) {
    const struct {
        Bytes bytes;
        std::string fault;
    } cases[] = {
        {file_with({0x02}), "the variant index 2 at byte 14 is out of range for the saved model"},
        {file_with({0x00, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10}),
         "the list count 1152921504606846976 at byte 15 runs past the end of the input"},
        {file_with({0x00, 0x01, 0x01, 'x', 0x02, 0, 0, 0, 0, 0, 0}),
         "the variant index 2 at byte 18 is out of range for the column values"},
        {file_with({0xFE}), "the integer at byte 14 starts with the invalid byte 254"},
        {Bytes{0x56, 0x4C, 0x4D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFE, 0x00},
         "the string at byte 8 is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.bytes), decode_prefix + c.fault);
    }
}

TEST(FromBytes, TheVersionIsReadAndNotCompared) {
    Bytes bytes = bytes_of(testing::small_classification());
    ASSERT_EQ(bytes[8], 5);
    std::copy_n("9.9.9", 5, bytes.begin() + 9);
    const Result<SavedModel> model = SavedModel::from_bytes(bytes);
    ASSERT_TRUE(model) << model.error().message;
    std::copy_n("0.1.1", 5, bytes.begin() + 9);
    EXPECT_EQ(bytes_of(*model), bytes);
}

TEST(ToBytes, ValidatesFirstAndRefusesTextNoReaderWouldAccept) {
    SavedModel model = testing::small_regression();
    testing::regression(model).metadata.markers.pop_back();
    EXPECT_EQ(model.to_bytes().error().message,
              "saved missing-value metadata has the wrong length");
    model = testing::small_regression();
    testing::regression(model).encoder.columns[0].name = "bad \xC0\xAF";
    EXPECT_EQ(model.to_bytes().error().message,
              "could not encode model: the string at byte 16 is not valid UTF-8");
}

// Walks every tree of an accepted model from the root with a row of zeros and touches the
// leaf it reaches; under the sanitizers any walk out of bounds fails the test.
void traverse_all(const SavedModel& model) {
    if (const auto* r = std::get_if<saved::Regression>(&model.model)) {
        const std::vector<float> zeros(r->forest.n_features, 0.0f);
        const MatrixView<float> row = row_major_view(zeros.data(), 1, r->forest.n_features);
        for (const Tree& tree : r->forest.trees) {
            (void)tree_value(tree, row, 0);
        }
        return;
    }
    const auto& c = std::get<saved::Classification>(model.model);
    const std::vector<float> zeros(c.forest.n_features, 0.0f);
    const MatrixView<float> row = row_major_view(zeros.data(), 1, c.forest.n_features);
    for (const ClassTree& tree : c.forest.trees) {
        const auto distribution = tree.distribution(class_leaf(tree, row, 0));
        EXPECT_EQ(distribution.size(), c.forest.n_classes);
        (void)distribution.back();
    }
}

TEST(FromBytes, EveryTruncationFailsCleanly) {
    for (const SavedModel& model :
         {testing::regression_model(2), testing::classification_model(2)}) {
        const Bytes bytes = bytes_of(model);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            const std::string error = load_error(Bytes(bytes.begin(), bytes.begin() + length));
            if (length < 8) {
                EXPECT_EQ(error, malformed);
            } else {
                EXPECT_EQ(error.rfind(decode_prefix, 0), 0u) << length << ": " << error;
            }
        }
    }
}

TEST(FromBytes, FlippedBytesLoadOrFailButNeverBreakTraversal) {
    std::mt19937 gen(5);
    std::size_t loaded = 0;
    for (const SavedModel& model : {testing::regression_model(2), testing::classification_model(2),
                                    testing::small_regression(), testing::small_classification()}) {
        const Bytes bytes = bytes_of(model);
        std::uniform_int_distribution<std::size_t> position(8, bytes.size() - 1);
        std::uniform_int_distribution<int> flips(1, 4);
        std::uniform_int_distribution<int> bit(0, 7);
        for (int trial = 0; trial < 1500; ++trial) {
            Bytes changed = bytes;
            for (int f = flips(gen); f > 0; --f) {
                changed[position(gen)] ^= static_cast<std::uint8_t>(1u << bit(gen));
            }
            const Result<SavedModel> result = SavedModel::from_bytes(changed);
            if (result) {
                ++loaded;
                traverse_all(*result);
                EXPECT_TRUE(result->validate());
            } else {
                EXPECT_FALSE(result.error().message.empty());
            }
        }
    }
    // Flips inside thresholds, values and names keep a model loadable.
    EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace velmoraine
