#include "file/csv_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "common/number_text.h"
#include "file/csv_reader.h"
#include "file/file_batch.h"
#include "file/from_batch.h"
#include "file/predict_csv.h"
#include "file/predict_file.h"
#include "file_fixture.h"

namespace velmoraine {
namespace {

using testing::TempDir;
using testing::write_file;

// An encoder over number columns of every feature layout: a (many values: one value
// feature), b (three values and a missing one: three dummies and a missing indicator),
// c (one value: no feature at all) and d (Booleans: one dummy).
EncoderFit number_encoder(bool allow_new_missing, std::span<const SavedValue> markers) {
    std::vector<std::optional<double>> a, b, c;
    std::vector<std::optional<bool>> d;
    for (int r = 0; r < 60; ++r) {
        a.push_back(r * 0.37 - 4.0);
        b.push_back(r % 7 == 0 ? std::nullopt : std::optional<double>(r % 3 + 1));
        c.push_back(5.0);
        d.push_back(r % 2 == 0);
    }
    const auto batch = testing::batch(
        {"a", "b", "c", "d"},
        {testing::doubles(a), testing::doubles(b), testing::doubles(c), testing::bools(d)});
    Result<EncoderFit> fit = Encoder::fit(*batch, markers, 4, allow_new_missing, {}, {});
    EXPECT_TRUE(fit);
    return std::move(*fit);
}

struct Read {
    Status status;
    std::vector<float> values;
};

// The CSV's rows encoded by the transform, from the column texts as the reader gives them.
Read transformed(const std::string& path, const Encoder& encoder,
                 std::span<const SavedValue> markers, std::span<const std::size_t> positions) {
    auto reader = CsvReader::open(path);
    std::vector<ColumnText> texts(positions.size());
    const Result<std::size_t> rows = reader->read_batch(1000000, positions, texts);
    EXPECT_TRUE(rows);
    auto batch = prediction_columns(encoder.input_names, texts);
    Result<FloatMatrix> matrix = encoder.transform_arrow(**batch, markers, 2);
    if (!matrix) {
        return {std::unexpected(matrix.error()), {}};
    }
    return {{}, matrix->values};
}

// The same rows read straight into features.
Read read_numbers(const std::string& path, const NumberPlan& plan, std::size_t slice) {
    auto reader = CsvReader::open(path);
    NumberBatch numbers;
    const Result<std::size_t> rows = reader->split_batch(
        1000000,
        [&](std::size_t pieces, std::size_t count) { numbers.prepare(plan, pieces, count); },
        [&](std::size_t piece, std::size_t row, std::span<const std::string_view> fields) {
            numbers.record(plan, piece, row, fields);
        });
    EXPECT_TRUE(rows);
    EXPECT_EQ(numbers.values.size(), numbers.rows * plan.width);
    Status checked = numbers.check(plan, slice, 2);
    if (!checked) {
        return {std::move(checked), {}};
    }
    return {{}, numbers.values};
}

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (const float v : values) {
        out.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return out;
}

// Header "d,x,c,b,a": the fields are found by name, and x is read by no column.
std::vector<std::size_t> positions_of(const std::string& path, const Encoder& encoder) {
    auto reader = CsvReader::open(path);
    std::vector<std::size_t> positions;
    for (const std::string& name : encoder.input_names) {
        const auto& header = reader->header();
        positions.push_back(static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                                     header.begin()));
    }
    return positions;
}

// Records of many pieces, those at the rows listed replaced by their texts. Column c holds
// the row's index: no feature reads it.
std::string long_body(std::size_t rows,
                      const std::vector<std::pair<std::size_t, std::string>>& replaced = {}) {
    std::string body;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto found = std::find_if(replaced.begin(), replaced.end(),
                                        [&](const auto& entry) { return entry.first == r; });
        body += found != replaced.end()
                    ? found->second
                    : std::string(r % 2 == 0 ? "true" : "0") + ",text," + std::to_string(r) + "," +
                          std::to_string(r % 3 + 1) + "," +
                          shortest_fixed(static_cast<float>(r) / 7.0f - 3.0f);
        body += "\n";
    }
    return body;
}

TEST(CsvNumbers, FeaturesAreTheTransformsBitForBit) {
    const std::vector<SavedValue> none(4);
    const std::vector<SavedValue> markers = {{4, "-999"}, {3, "0"}, {0, ""}, {2, "0"}};
    struct Case {
        const char* name;
        std::string body;
        bool allow_new_missing;
        const std::vector<SavedValue>* markers;
    };
    const Case cases[] = {
        {"plain numbers", "1,x,5,1,1.5\n0,y,5,3,-2.25e1\nTRUE,z,5,2,3\n", false, &none},
        {"every number spelling", "False,,junk,2.0,+0.1\ntrue,,,1,-0\n1,,,3,1e-3\n0,,,3,\"4.75\"\n",
         false, &none},
        {"missing values take the fill", "1,,5,,\"\"\n,,5,,7\n", true, &none},
        {"markers", "0,,5,0,-999\n1,,5,0,-999.0\nfalse,,5,NA,2\n", true, &markers},
        {"many pieces", long_body(3000), false, &none},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("in.csv");
        write_file(path, "d,x,c,b,a\n" + c.body);
        const EncoderFit fit = number_encoder(c.allow_new_missing, *c.markers);
        const std::vector<std::size_t> positions = positions_of(path, fit.encoder);
        const std::optional<NumberPlan> plan = number_plan(fit.encoder, *c.markers, positions);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->width, fit.encoder.encoded_to_raw.size()) << c.name;
        const Read expected = transformed(path, fit.encoder, *c.markers, positions);
        ASSERT_TRUE(expected.status) << c.name << ": " << expected.status.error().message;
        const Read read = read_numbers(path, *plan, 1000000);
        ASSERT_TRUE(read.status) << c.name << ": " << read.status.error().message;
        EXPECT_EQ(bits(read.values), bits(expected.values)) << c.name;
    }
}

TEST(CsvNumbers, RefusedFieldsFailAsTheTransformFails) {
    const std::vector<SavedValue> none(4);
    struct Case {
        std::string body;
        std::string message;  // rows count from 2, as lines of the file do
        bool transform_agrees = true;
    };
    const Case cases[] = {
        {"1,,5,1,\n", "column \"a\" has a missing value at row 2, but had none during training"},
        {"1,,5,1,2\n1,,5,1,NA\n",
         "column \"a\" was numeric during training but row 3 holds \"NA\""},
        {"1,,5,1,inf\n", "column \"a\" contains a non-finite numeric value: row 2 holds \"inf\""},
        {"1,,5,1,1e39\n", "column \"a\" contains a non-finite numeric value: row 2 holds \"1e39\""},
        {"maybe,,5,1,1\n", "column \"d\" was numeric during training but row 2 holds \"maybe\""},
        // A column's missing value is reported before an earlier text that is no number.
        {"1,,5,1,x\n1,,5,1,\n",
         "column \"a\" has a missing value at row 3, but had none during training"},
        {"1,,5,1,\"a \"\"b\"\"\"\n",
         "column \"a\" was numeric during training but row 2 holds \"a \\\"b\\\"\""},
        // A later column's fault in an earlier row: the first column is named.
        {"1,,5,1,1\nx,,5,1,1\n1,,5,1,y\n",
         "column \"a\" was numeric during training but row 4 holds \"y\"", false},
        {long_body(3000, {{2500, "1,,5,1,bad"}}),
         "column \"a\" was numeric during training but row 2502 holds \"bad\""},
        {long_body(3000, {{700, "1,,5,1,"}, {2900, "1,,5,,1"}}),
         "column \"a\" has a missing value at row 702, but had none during training"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("in.csv");
        write_file(path, "d,x,c,b,a\n" + c.body);
        const EncoderFit fit = number_encoder(false, none);
        const std::vector<std::size_t> positions = positions_of(path, fit.encoder);
        const std::optional<NumberPlan> plan = number_plan(fit.encoder, none, positions);
        ASSERT_TRUE(plan);
        const Read read = read_numbers(path, *plan, 1000000);
        ASSERT_FALSE(read.status) << c.message;
        EXPECT_EQ(read.status.error().message, c.message);
        if (c.transform_agrees) {
            const Read expected = transformed(path, fit.encoder, none, positions);
            ASSERT_FALSE(expected.status) << c.message;
            EXPECT_EQ(read.status.error().message, expected.status.error().message);
        }
    }
}

TEST(CsvNumbers, TheFirstSliceWithARefusedFieldIsReported) {
    // Slices of 1000 rows: b's fault in the second slice comes before a's in the third.
    const std::vector<SavedValue> none(4);
    TempDir dir;
    const std::string path = dir.file("in.csv");
    write_file(path, "d,x,c,b,a\n" + long_body(3000, {{1501, "1,,5,zz,1"}, {2100, "1,,5,1,bad"}}));
    const EncoderFit fit = number_encoder(false, none);
    const std::optional<NumberPlan> plan =
        number_plan(fit.encoder, none, positions_of(path, fit.encoder));
    const Read read = read_numbers(path, *plan, 1000);
    ASSERT_FALSE(read.status);
    EXPECT_EQ(read.status.error().message,
              "column \"b\" was numeric during training but row 1503 holds \"zz\"");
}

// A forest on the number encoder: regression, or three classes.
SavedModel number_model(bool classification, const std::vector<SavedValue>& markers) {
    EncoderFit fit = number_encoder(true, markers);
    const auto codes = row_major_view(fit.codes.data(), fit.rows, fit.features);
    Config config = testing::plain_config();
    config.n_trees = 4;
    ModelMetadata metadata;
    metadata.markers = markers;
    if (!classification) {
        std::vector<float> y;
        for (std::size_t r = 0; r < fit.rows; ++r) {
            y.push_back(fit.codes[r * fit.features] * 2.0f + static_cast<float>(r % 5));
        }
        const EncodedData data{codes, y, fit.encoder.cutoff_values, fit.encoder.cutoff_offsets};
        Result<Forest> forest = fit_fixed(data, nullptr, config, std::nullopt, std::nullopt);
        EXPECT_TRUE(forest);
        return SavedModel{
            saved::Regression{std::move(fit.encoder), std::move(*forest), std::move(metadata)}};
    }
    std::vector<std::uint32_t> labels;
    for (std::size_t r = 0; r < fit.rows; ++r) {
        labels.push_back(fit.codes[r * fit.features] < 0 ? 0 : static_cast<std::uint32_t>(r % 3));
    }
    const ClassData data{codes, labels, 3, fit.encoder.cutoff_values, fit.encoder.cutoff_offsets};
    Result<ClassifierForest> forest = fit_fixed(data, nullptr, config, std::nullopt, std::nullopt);
    EXPECT_TRUE(forest);
    return SavedModel{saved::Classification{std::move(fit.encoder),
                                            std::move(*forest),
                                            std::move(metadata),
                                            {{3, "0"}, {5, "b"}, {2, "1"}}}};
}

// The output's fields, row after row.
std::vector<std::string> output_fields(const std::string& path) {
    auto reader = CsvReader::open(path);
    std::vector<std::string_view> fields;
    std::vector<std::string> out;
    while (reader->next(fields).value_or(false)) {
        out.insert(out.end(), fields.begin(), fields.end());
    }
    return out;
}

TEST(CsvNumbers, FilePredictionGivesThePredictionsOfTheTransformedRows) {
    const std::vector<SavedValue> markers = {{4, "-999"}, {0, ""}, {0, ""}, {0, ""}};
    TempDir dir;
    const std::string path = dir.file("in.csv");
    write_file(path, "d,x,c,b,a\n" + long_body(2000, {{3, "1,,5,,-999"}, {1999, ",,,,"}}));
    for (const auto& [classification, proba] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        const SavedModel model = number_model(classification, markers);
        const ModelView view(model);
        const Encoder& encoder = model_encoder(view);
        const std::vector<std::size_t> positions = positions_of(path, encoder);
        ASSERT_TRUE(number_plan(encoder, markers, positions));
        // The texts of every row through the transform and the forest.
        auto reader = CsvReader::open(path);
        std::vector<ColumnText> texts(positions.size());
        ASSERT_TRUE(reader->read_batch(1000000, positions, texts));
        const auto batch = prediction_columns(encoder.input_names, texts);
        std::vector<std::string> expected;
        if (!classification) {
            const auto& m = std::get<saved::Regression>(model.model);
            const auto values = predict_encoded(m.forest, encoder, **batch, markers);
            for (const float v : *values) {
                expected.push_back(std::to_string(std::bit_cast<std::uint32_t>(v)));
            }
        } else if (proba) {
            const auto& m = std::get<saved::Classification>(model.model);
            const auto values = predict_proba_encoded(m.forest, encoder, **batch, markers);
            for (const float v : *values) {
                expected.push_back(std::to_string(std::bit_cast<std::uint32_t>(v)));
            }
        } else {
            const auto& m = std::get<saved::Classification>(model.model);
            const auto classes = predict_encoded(m.forest, encoder, **batch, markers);
            for (const std::uint32_t c : *classes) {
                expected.push_back(class_text(m.classes[c]));
            }
        }
        for (const std::uint64_t batch_size : {1u, 7u, 1000u, 65536u}) {
            const std::string out = dir.file("out.csv");
            ASSERT_TRUE(predict_file(model, path, out, batch_size, proba));
            std::vector<std::string> read = output_fields(out);
            if (!classification || proba) {
                for (std::string& field : read) {
                    field = std::to_string(std::bit_cast<std::uint32_t>(*parse_float32(field)));
                }
            }
            EXPECT_EQ(read, expected) << classification << proba << ", batches of " << batch_size;
        }
    }
}

TEST(CsvNumbers, RowsInMessagesCountOverTheWholeFile) {
    const std::vector<SavedValue> markers(4);
    const SavedModel model = number_model(false, markers);
    TempDir dir;
    const std::string path = dir.file("in.csv");
    write_file(path, "d,x,c,b,a\n" + long_body(5, {{3, "1,,5,1,x"}}));
    const Status status = predict_file(model, path, dir.file("out.csv"), 2, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "column \"a\" was numeric during training but row 5 holds \"x\"");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

TEST(CsvNumbers, OnlyModelsOfNumberColumnsReadAsTheyAreHaveAPlan) {
    const SavedModel text_model = testing::file_model(false);  // x a number, s a text
    const Encoder& encoder = std::get<saved::Regression>(text_model.model).encoder;
    const std::vector<SavedValue> markers(2);
    const std::size_t positions[] = {0, 1};
    EXPECT_FALSE(number_plan(encoder, markers, positions));
    const EncoderFit fit = number_encoder(false, std::vector<SavedValue>(4));
    const std::size_t four[] = {0, 1, 2, 3};
    EXPECT_TRUE(number_plan(fit.encoder, std::vector<SavedValue>(4), four));
    EXPECT_FALSE(number_plan(fit.encoder, markers, four));  // one marker per input wanted
    Encoder swapped = fit.encoder;
    std::swap(swapped.inputs[0], swapped.inputs[1]);
    EXPECT_FALSE(number_plan(swapped, std::vector<SavedValue>(4), four));
}

}  // namespace
}  // namespace velmoraine
