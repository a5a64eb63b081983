// Arrow arrays and record batches for tests, built with Arrow's own builders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>

namespace velmoraine::testing {

// An array of `type` with one entry per value; an absent value is a null.
template <class Builder, class T>
std::shared_ptr<arrow::Array> make_array(const std::shared_ptr<arrow::DataType>& type,
                                         const std::vector<std::optional<T>>& values) {
    std::unique_ptr<arrow::ArrayBuilder> builder = arrow::MakeBuilder(type).ValueOrDie();
    auto& typed = static_cast<Builder&>(*builder);
    for (const auto& value : values) {
        const arrow::Status status = value ? typed.Append(*value) : typed.AppendNull();
        if (!status.ok()) {
            status.Abort();
        }
    }
    return builder->Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> doubles(const std::vector<std::optional<double>>& values) {
    return make_array<arrow::DoubleBuilder>(arrow::float64(), values);
}

inline std::shared_ptr<arrow::Array> floats(const std::vector<std::optional<float>>& values) {
    return make_array<arrow::FloatBuilder>(arrow::float32(), values);
}

inline std::shared_ptr<arrow::Array> int64s(
    const std::vector<std::optional<std::int64_t>>& values) {
    return make_array<arrow::Int64Builder>(arrow::int64(), values);
}

inline std::shared_ptr<arrow::Array> bools(const std::vector<std::optional<bool>>& values) {
    return make_array<arrow::BooleanBuilder>(arrow::boolean(), values);
}

inline std::shared_ptr<arrow::Array> strings(
    const std::vector<std::optional<std::string>>& values) {
    return make_array<arrow::StringBuilder>(arrow::utf8(), values);
}

// A dictionary array with int32 keys; an absent key is a null key.
inline std::shared_ptr<arrow::Array> dictionary(
    const std::vector<std::optional<std::int32_t>>& keys,
    const std::shared_ptr<arrow::Array>& entries) {
    auto indices = make_array<arrow::Int32Builder>(arrow::int32(), keys);
    auto type = arrow::dictionary(arrow::int32(), entries->type());
    return std::make_shared<arrow::DictionaryArray>(type, indices, entries);
}

inline std::shared_ptr<arrow::RecordBatch> batch(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<arrow::Array>>& arrays) {
    arrow::FieldVector fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
        fields.push_back(arrow::field(names[i], arrays[i]->type()));
    }
    const std::int64_t rows = arrays.empty() ? 0 : arrays.front()->length();
    return arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays);
}

}  // namespace velmoraine::testing
