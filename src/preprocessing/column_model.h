// The encoder's column model: what a logical column learned (`Column`, `Values`,
// `FeatureKind`) and how it is built from the input columns (`InputColumn`).
//
// Three layers of columns: input columns (the batch's, in batch order), logical columns
// (the unit that is fitted, built from one or more input columns) and encoded features
// (zero or more per logical column, numbered over all columns in logical order). A numeric
// column with levels 1.5, 2.5, 7 becomes one `Value` feature (code k for level k) or three
// `Dummy` features, plus a `MissingIndicator` when a training row was missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmoraine {

namespace values {
// Distinct present training numbers, ascending; -0.0 is taken as +0.0, so zero is one level.
struct Numeric {
    std::vector<float> levels;
    friend bool operator==(const Numeric&, const Numeric&) = default;
};
// Distinct present training texts, ascending byte-wise.
struct Categories {
    std::vector<std::string> levels;
    friend bool operator==(const Categories&, const Categories&) = default;
};
}  // namespace values

// A column's levels; the variant index is the saved index (0 numeric, 1 categorical).
using Values = std::variant<values::Numeric, values::Categories>;

namespace feature {
// The level index itself as the code.
struct Value {
    friend bool operator==(const Value&, const Value&) = default;
};
// 1 where the row's level is `level`, else 0.
struct Dummy {
    std::uint32_t level = 0;
    friend bool operator==(const Dummy&, const Dummy&) = default;
};
// 1 where the row was missing, else 0.
struct MissingIndicator {
    friend bool operator==(const MissingIndicator&, const MissingIndicator&) = default;
};
}  // namespace feature

using FeatureKind = std::variant<feature::Value, feature::Dummy, feature::MissingIndicator>;

// One fitted logical column.
struct Column {
    std::string name;
    Values values;
    bool integral = false;
    std::optional<float> fill_value;
    std::optional<std::string> fill_category;
    bool has_missing = false;
    std::vector<FeatureKind> features;

    friend bool operator==(const Column&, const Column&) = default;
};

namespace input {
// Input column `input` as read.
struct Direct {
    std::uint64_t input = 0;
    friend bool operator==(const Direct&, const Direct&) = default;
};
// 0/1 indicator columns collapsed into one categorical column named after its members.
struct OneHot {
    std::vector<std::uint64_t> members;
    std::vector<std::string> member_names;
    friend bool operator==(const OneHot&, const OneHot&) = default;
};
// Calendar part `part` (0 to 15) of input column `input` parsed with `format`.
struct DatePart {
    std::uint64_t input = 0;
    std::string format;
    std::uint8_t part = 0;
    friend bool operator==(const DatePart&, const DatePart&) = default;
};
}  // namespace input

// How a logical column is built; the variant index is the saved index.
using InputColumn = std::variant<input::Direct, input::OneHot, input::DatePart>;

// True when the column's levels are numbers.
[[nodiscard]] inline bool is_numeric(const Column& column) {
    return std::holds_alternative<values::Numeric>(column.values);
}

}  // namespace velmoraine
