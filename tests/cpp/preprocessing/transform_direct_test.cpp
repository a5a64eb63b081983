#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"
#include "common/parallel.h"
#include "preprocessing/transform.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::doubles;
using Arrays = std::vector<std::shared_ptr<arrow::Array>>;

const SavedValue no_marker{5, ""};

Encoder fit(const std::shared_ptr<arrow::RecordBatch>& b, std::uint64_t max_dummy, bool allow) {
    const std::vector<SavedValue> markers(static_cast<std::size_t>(b->num_columns()), no_marker);
    Result<EncoderFit> fitted = Encoder::fit(*b, markers, max_dummy, allow, {}, {});
    EXPECT_TRUE(fitted) << fitted.error().message;
    return std::move(fitted->encoder);
}

std::vector<SavedValue> markers_for(const std::shared_ptr<arrow::RecordBatch>& b) {
    return std::vector<SavedValue>(static_cast<std::size_t>(b->num_columns()), no_marker);
}

TEST(DirectConditions, OnlyPlainNumericBatchesWithoutMarkers) {
    const auto plain = batch({"a", "b"}, {doubles({1, 2}), testing::bools({true, false})});
    const Encoder encoder = fit(plain, 10, false);
    const auto markers = markers_for(plain);
    EXPECT_TRUE(direct_conditions(encoder, *plain, markers));
    const std::vector<SavedValue> kind0(2);
    EXPECT_FALSE(direct_conditions(encoder, *plain, kind0));
    const std::vector<SavedValue> na_text{no_marker, {5, "NA"}};
    EXPECT_FALSE(direct_conditions(encoder, *plain, na_text));
    const auto text = batch({"a", "b"}, {doubles({1, 2}), testing::strings({"1", "0"})});
    EXPECT_FALSE(direct_conditions(encoder, *text, markers));
    const auto with_missing = batch({"a", "b"}, {doubles({1, std::nullopt}), doubles({1, 0})});
    EXPECT_FALSE(direct_conditions(fit(with_missing, 10, false), *plain, markers));
    const auto grouped = batch({"a", "b"}, {doubles({1, 0}), doubles({0, 1})});
    const std::vector<OneHotGroup> groups{{"g", {0, 1}}};
    const Encoder group_encoder = Encoder::fit(*grouped, markers, 10, false, groups, {})->encoder;
    EXPECT_FALSE(direct_conditions(group_encoder, *grouped, markers));
}

// A random array of one of the direct types, with nulls at the rate given; values drawn
// from a few levels so that dummies and unseen values both occur.
std::shared_ptr<arrow::Array> random_array(std::mt19937_64& rng, int type, std::size_t rows,
                                           double null_rate) {
    std::bernoulli_distribution is_null(null_rate);
    std::uniform_int_distribution<int> level(-3, 40);
    auto make = [&]<class Builder, class T>(std::shared_ptr<arrow::DataType> data_type,
                                            auto value) {
        std::vector<std::optional<T>> values(rows);
        for (auto& v : values) {
            if (!is_null(rng)) {
                v = value(level(rng));
            }
        }
        return testing::make_array<Builder, T>(data_type, values);
    };
    switch (type) {
        case 0:
            return make.template operator()<arrow::BooleanBuilder, bool>(
                arrow::boolean(), [](int l) { return l % 2 == 0; });
        case 1:
            return make.template operator()<arrow::Int8Builder, std::int8_t>(
                arrow::int8(), [](int l) { return static_cast<std::int8_t>(l); });
        case 2:
            return make.template operator()<arrow::UInt16Builder, std::uint16_t>(
                arrow::uint16(), [](int l) { return static_cast<std::uint16_t>(l + 3); });
        case 3:
            return make.template operator()<arrow::Int64Builder, std::int64_t>(
                arrow::int64(), [](int l) { return std::int64_t{l} * 1000000007; });
        case 4:
            return make.template operator()<arrow::UInt64Builder, std::uint64_t>(
                arrow::uint64(), [](int l) { return static_cast<std::uint64_t>(l + 3) << 40; });
        case 5:
            return make.template operator()<arrow::FloatBuilder, float>(
                arrow::float32(), [](int l) { return l * 0.1f; });
        default:
            return make.template operator()<arrow::DoubleBuilder, double>(
                arrow::float64(), [](int l) { return l / 3.0; });
    }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(TransformDirect, GivesTheGeneralPathsMatrixOnRandomBatches) {
    std::mt19937_64 rng(42);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n_columns = 1 + rng() % 6;
        std::vector<int> types(n_columns);
        std::vector<std::string> names;
        Arrays training;
        for (std::size_t k = 0; k < n_columns; ++k) {
            types[k] = static_cast<int>(rng() % 7);
            names.push_back("c" + std::to_string(k));
            training.push_back(random_array(rng, types[k], 30 + rng() % 50, 0.0));
        }
        const std::size_t training_rows = static_cast<std::size_t>(training[0]->length());
        for (auto& array : training) {
            array = array->Slice(0, static_cast<std::int64_t>(training_rows));
        }
        for (std::size_t k = 1; k < n_columns; ++k) {
            training[k] = random_array(rng, types[k], training_rows, 0.0);
        }
        const bool allow = trial % 2 == 0;
        const Encoder encoder =
            fit(batch(names, training), trial % 3 == 0 ? 50 : 1 + rng() % 8, allow);
        const std::size_t rows = 1 + rng() % 10000;
        Arrays input;
        for (std::size_t k = 0; k < n_columns; ++k) {
            input.push_back(random_array(rng, types[k], rows + 3, allow ? 0.1 : 0.0)->Slice(3));
        }
        const auto b = batch(names, input);
        const auto markers = markers_for(b);
        ASSERT_TRUE(direct_conditions(encoder, *b, markers));
        Result<FloatMatrix> direct = transform_direct(encoder, *b, markers);
        Result<FloatMatrix> general = transform_general(encoder, *b, markers);
        ASSERT_TRUE(direct && general) << trial;
        EXPECT_EQ(direct->rows, general->rows);
        EXPECT_EQ(direct->cols, general->cols);
        EXPECT_TRUE(same_bits(direct->values, general->values)) << "trial " << trial;
        Result<FloatMatrix> chosen = encoder.transform_arrow(*b, markers);
        EXPECT_TRUE(same_bits(chosen->values, general->values));
    }
}

TEST(TransformDirect, FailsLikeTheGeneralPath) {
    const auto training = batch({"a", "b"}, {doubles({1, 1}), doubles({1, 2})});
    const Encoder strict = fit(training, 10, false);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::shared_ptr<arrow::Array> a;
        std::shared_ptr<arrow::Array> b;
        const char* message;
        bool general_fails;  // column a has no features: only the direct path checks it
    };
    const Case cases[] = {
        {doubles({1, 1}), doubles({1, inf}),
         "column \"b\" contains a non-finite numeric value: row 1 holds inf", true},
        {doubles({1, 1}), doubles({1, 1e39}),
         "column \"b\" contains a non-finite numeric value: row 1 holds inf", true},
        {doubles({1, 1}), doubles({1, std::nullopt}),
         "column \"b\" has a missing value at row 1, but had none during training", true},
        {doubles({1, std::nullopt}), doubles({1, 2}),
         "column \"a\" has a missing value at row 1, but had none during training", false},
        {doubles({1, -inf}), doubles({1, 2}),
         "column \"a\" contains a non-finite numeric value: row 1 holds -inf", false},
    };
    for (const Case& c : cases) {
        const auto b = batch({"a", "b"}, {c.a, c.b});
        const Result<FloatMatrix> direct = transform_direct(strict, *b, markers_for(b), 0);
        ASSERT_FALSE(direct) << c.message;
        EXPECT_EQ(direct.error().message, c.message);
        const Result<FloatMatrix> general = transform_general(strict, *b, markers_for(b));
        ASSERT_EQ(!general, c.general_fails) << c.message;
        if (!general) {
            EXPECT_EQ(general.error().message, c.message);
        }
    }
    const auto nulls = batch({"a", "b"}, {doubles({1, 1}), doubles({2, std::nullopt})});
    EXPECT_EQ(transform_direct(strict, *nulls, markers_for(nulls), 4096).error().message,
              "column \"b\" has a missing value at row 4097, but had none during training");
    EXPECT_EQ(transform_general(strict, *nulls, markers_for(nulls), 4096).error().message,
              "column \"b\" has a missing value at row 4097, but had none during training");
}

// A matrix of `rows` by `cols` values held in `storage` in C order, F order or every other
// row of a C-order matrix twice as tall, and the record batch of its columns with NaN as null.
template <class T>
struct TestMatrix {
    std::vector<T> storage;
    MatrixView<T> view;
    std::shared_ptr<arrow::RecordBatch> columns;
};

template <class T>
TestMatrix<T> test_matrix(const std::vector<std::vector<T>>& by_column, int layout,
                          const std::vector<std::string>& names) {
    const std::size_t cols = by_column.size();
    const std::size_t rows = by_column[0].size();
    TestMatrix<T> m;
    m.storage.assign(rows * cols * (layout == 2 ? 2 : 1), T{-7});
    const auto r_stride =
        static_cast<std::ptrdiff_t>(layout == 1 ? 1 : cols * (layout == 2 ? 2 : 1));
    const auto c_stride = static_cast<std::ptrdiff_t>(layout == 1 ? rows : 1);
    m.view = {m.storage.data(), rows, cols, r_stride, c_stride};
    Arrays arrays;
    for (std::size_t c = 0; c < cols; ++c) {
        std::vector<std::optional<T>> column;
        for (std::size_t r = 0; r < rows; ++r) {
            const T value = by_column[c][r];
            m.storage[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) * r_stride +
                                               static_cast<std::ptrdiff_t>(c) * c_stride)] = value;
            column.push_back(std::isnan(value) ? std::nullopt : std::optional<T>(value));
        }
        if constexpr (std::is_same_v<T, float>) {
            arrays.push_back(testing::floats(column));
        } else {
            arrays.push_back(doubles(column));
        }
    }
    m.columns = batch(names, arrays);
    return m;
}

TEST(TransformMatrix, GivesTheMatrixOfTheBatchOfItsColumns) {
    std::mt19937_64 rng(7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 24; ++trial) {
        const std::size_t cols = 1 + rng() % 5;
        std::vector<std::string> names;
        Arrays training;
        std::uniform_int_distribution<int> level(-3, 40);
        for (std::size_t c = 0; c < cols; ++c) {
            names.push_back("c" + std::to_string(c));
            std::vector<std::optional<double>> values(60);
            for (auto& v : values) {
                v = level(rng) / 3.0;
            }
            training.push_back(doubles(values));
        }
        const bool allow = trial % 2 == 0;
        const Encoder encoder = fit(batch(names, training), trial % 3 == 0 ? 50 : 4, allow);
        const std::size_t rows = 1 + rng() % 9000;
        std::vector<std::vector<double>> by_column(cols, std::vector<double>(rows));
        std::bernoulli_distribution missing(allow ? 0.1 : 0.0);
        for (auto& column : by_column) {
            for (double& v : column) {
                v = missing(rng) ? nan : level(rng) / 3.0;
            }
        }
        const int layout = trial % 3;
        const std::vector<SavedValue> markers(cols, no_marker);
        ASSERT_TRUE(encoder.reads_matrix(cols, markers));
        auto check = [&]<class T>(const TestMatrix<T>& m) {
            const Result<FloatMatrix> read = encoder.transform_matrix(m.view, markers, 5);
            const Result<FloatMatrix> expected = encoder.transform_arrow(*m.columns, markers, 5);
            ASSERT_TRUE(read && expected) << trial;
            EXPECT_EQ(read->cols, expected->cols);
            EXPECT_TRUE(same_bits(read->values, expected->values)) << "trial " << trial;
        };
        check(test_matrix(by_column, layout, names));
        std::vector<std::vector<float>> narrow(cols);
        for (std::size_t c = 0; c < cols; ++c) {
            narrow[c].assign(by_column[c].begin(), by_column[c].end());
        }
        check(test_matrix(narrow, layout, names));
    }
}

TEST(TransformMatrix, FailsAsTheBatchDoesAndOnlyReadsPlainNumericEncoders) {
    // Both columns one value feature each: the matrix's values are converted row by row.
    const auto training = batch({"a", "b"}, {doubles({1, 3, 5, 7}), doubles({1, 2, 4, 8})});
    const Encoder strict = fit(training, 1, false);
    const std::vector<SavedValue> markers(2, no_marker);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<std::vector<std::vector<double>>, const char*> cases[] = {
        {{{1, 1, 2}, {1, inf, 0}},
         "column \"b\" contains a non-finite numeric value: row 4097 holds inf"},
        {{{1, 1, 2}, {1, 1e39, 0}},
         "column \"b\" contains a non-finite numeric value: row 4097 holds inf"},
        {{{1, 1, -inf}, {nan, 2, 0}},
         "column \"a\" contains a non-finite numeric value: row 4098 holds -inf"},
        {{{1, 1, 2}, {nan, 2, 0}},
         "column \"b\" has a missing value at row 4096, but had none during training"},
    };
    for (int layout = 0; layout < 3; ++layout) {
        for (const auto& [by_column, message] : cases) {
            const TestMatrix<double> m = test_matrix(by_column, layout, {"a", "b"});
            EXPECT_EQ(strict.transform_matrix(m.view, markers, 4096).error().message, message);
            EXPECT_EQ(strict.transform_arrow(*m.columns, markers, 4096).error().message, message);
        }
    }
    // Just inside the float range: the largest float, as the batch's column gives it.
    const TestMatrix<double> edge =
        test_matrix<double>({{3.4028235e38, -3.40282356e38}, {1, 2}}, 0, {"a", "b"});
    const Result<FloatMatrix> read = strict.transform_matrix(edge.view, markers);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(same_bits(read->values, strict.transform_arrow(*edge.columns, markers)->values));
    EXPECT_EQ(read->values[2], -std::numeric_limits<float>::max());

    EXPECT_FALSE(strict.reads_matrix(3, std::vector<SavedValue>(3, no_marker)));
    EXPECT_FALSE(strict.reads_matrix(2, std::vector<SavedValue>{no_marker, {5, "NA"}}));
    EXPECT_FALSE(strict.reads_matrix(2, std::vector<SavedValue>{no_marker}));
    const auto with_missing = batch({"a", "b"}, {doubles({1, std::nullopt}), doubles({1, 0})});
    const Encoder missing_in_training = fit(with_missing, 10, true);
    EXPECT_FALSE(missing_in_training.reads_matrix(2, markers));
    const TestMatrix<double> m = test_matrix<double>({{1, 2}, {3, 4}}, 0, {"a", "b"});
    EXPECT_EQ(missing_in_training.transform_matrix(m.view, markers).error().message,
              "the encoder cannot read this matrix in place");
}

TEST(TransformDirect, TakesEmptyBatchesAndIsTheSameOnAnyThreadCount) {
    const auto training = batch({"a"}, {doubles({1, 2, 3})});
    const Encoder encoder = fit(training, 2, false);
    const auto empty = batch({"a"}, {doubles({})});
    Result<FloatMatrix> none = encoder.transform_arrow(*empty, markers_for(empty));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rows, 0u);
    EXPECT_EQ(none->cols, 1u);

    std::vector<std::optional<double>> values(50000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<double>(i % 5);
    }
    const auto big = batch({"a"}, {doubles(values)});
    Result<FloatMatrix> many = encoder.transform_arrow(*big, markers_for(big));
    Result<FloatMatrix> one =
        with_thread_limit(1, [&] { return encoder.transform_arrow(*big, markers_for(big)); });
    ASSERT_TRUE(many && one);
    EXPECT_EQ(many->values, one->values);
    EXPECT_EQ(many->values[3], 3.0f);
}

}  // namespace
}  // namespace velmoraine
