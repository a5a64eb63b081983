// Encoder::transform_arrow and its general path. Unseen values are mapped by fixed rules: a
// number is compared with the cutoffs as it is; a category not seen in training takes the
// value i - 0.5, where i categories sort before it, so it falls between the codes of its
// neighbours; a missing value takes the fill value or category, where that is allowed.
#include "preprocessing/transform.h"

#include <algorithm>
#include <cmath>

#include <arrow/api.h>

#include "common/number_text.h"
#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/arrange.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/marker.h"

namespace velmoraine {
namespace {

constexpr std::size_t row_grain = 8192;

using Features = std::vector<std::vector<float>>;

// Nothing when the batch's column names are `names` in order; else what differs: the
// missing and extra names, or the first position whose name differs.
std::optional<std::string> names_difference(const arrow::RecordBatch& batch,
                                            std::span<const std::string> names) {
    const std::vector<std::string> given = batch.schema()->field_names();
    if (std::ranges::equal(given, names)) {
        return std::nullopt;
    }
    const auto listed = [](std::string_view label, const std::vector<std::string_view>& list) {
        std::string out(label);
        for (std::size_t i = 0; i < list.size(); ++i) {
            out += (i == 0 ? " " : ", ") + quoted_name(list[i]);
        }
        return out;
    };
    const auto absent = [](std::span<const std::string> from, std::span<const std::string> in) {
        std::vector<std::string_view> out;
        for (const std::string& name : from) {
            if (std::ranges::find(in, name) == in.end()) {
                out.push_back(name);
            }
        }
        return out;
    };
    const std::vector<std::string_view> missing = absent(names, given);
    const std::vector<std::string_view> extra = absent(given, names);
    if (!missing.empty() || !extra.empty()) {
        std::string out = missing.empty() ? "" : listed("missing", missing);
        out += !missing.empty() && !extra.empty() ? "; " : "";
        return out + (extra.empty() ? "" : listed("extra", extra));
    }
    // The same names in another order, or some of them twice.
    std::size_t i = 0;
    while (i < given.size() && i < names.size() && given[i] == names[i]) {
        ++i;
    }
    if (i == names.size() || i == given.size()) {
        return "expected " + std::to_string(names.size()) + " columns, got " +
               std::to_string(given.size());
    }
    return "column " + std::to_string(i) + " is " + quoted_name(given[i]) + ", expected " +
           quoted_name(names[i]);
}

// Per input column, the missing texts that its categories hold: a model fitted before those
// texts were missing keeps reading them as the categories it learned.
std::vector<KeptTexts> kept_texts(const Encoder& encoder) {
    std::vector<KeptTexts> kept(encoder.input_names.size(), 0);
    for (std::size_t i = 0; i < encoder.columns.size() && i < encoder.inputs.size(); ++i) {
        const auto* direct = std::get_if<input::Direct>(&encoder.inputs[i]);
        const auto* categories = std::get_if<values::Categories>(&encoder.columns[i].values);
        if (direct == nullptr || categories == nullptr || direct->input >= kept.size()) {
            continue;
        }
        for (const std::string& category : categories->levels) {
            if (const std::optional<std::size_t> index = missing_text_index(category)) {
                kept[direct->input] |= KeptTexts{1} << *index;
            }
        }
    }
    return kept;
}

std::vector<std::uint8_t> missing_flags(const RawColumn& column) {
    std::vector<std::uint8_t> missing(row_count(column), 0);
    if (const auto* dictionary = std::get_if<raw::Dictionary>(&column)) {
        const raw::Text none;
        const raw::Text& entries = dictionary->dictionary ? *dictionary->dictionary : none;
        for (std::size_t r = 0; r < missing.size(); ++r) {
            missing[r] = dictionary_text(entries, dictionary->codes[r]) ? 0 : 1;
        }
        return missing;
    }
    std::visit(
        [&](const auto& c) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, raw::Dictionary>) {
                for (std::size_t r = 0; r < missing.size(); ++r) {
                    missing[r] = c.values[r] ? 0 : 1;
                }
            }
        },
        column);
    return missing;
}

// A text column of a column fitted from numbers: Booleans written as text (Arrow's true,
// pandas' True, a spreadsheet's TRUE) read as 1 and 0, so that a column fitted from Booleans
// accepts the same column from a text file.
Result<std::vector<float>> column_numbers(RawColumn raw, const Column& column,
                                          const std::vector<std::uint8_t>& missing,
                                          RowNumbers row_numbers) {
    raw = into_simple(std::move(raw));
    if (const auto* text = std::get_if<raw::Text>(&raw)) {
        VLM_ASSIGN_OR_RETURN(std::optional<raw::Numeric> parsed,
                             parse_numeric(*text, column.name, Truths::as_numbers, row_numbers));
        if (!parsed) {
            const std::optional<TextAt> bad = first_non_number(*text, Truths::as_numbers);
            return fail("column " + quoted_name(column.name) + " was numeric during training" +
                        (bad ? " but " + row_holds(row_numbers[bad->row], bad->text) : ""));
        }
        raw = std::move(*parsed);
    }
    const auto& numbers = std::get<raw::Numeric>(raw).values;
    const auto& levels = std::get<values::Numeric>(column.values).levels;
    const float fill = column.fill_value.value_or(levels.empty() ? 0.0f : levels.front());
    std::vector<float> values(numbers.size());
    for (std::size_t r = 0; r < numbers.size(); ++r) {
        if (missing[r] != 0 || !numbers[r]) {
            values[r] = fill;
        } else if (!std::isfinite(*numbers[r])) {
            return fail(
                "column " + quoted_name(column.name) +
                " contains a non-finite numeric value: " + row_holds(row_numbers[r], *numbers[r]));
        } else {
            values[r] = *numbers[r];
        }
    }
    return values;
}

Features numeric_features(const std::vector<float>& values, const Column& column,
                          const std::vector<std::uint8_t>& missing) {
    const auto& levels = std::get<values::Numeric>(column.values).levels;
    Features out;
    for (const FeatureKind& kind : column.features) {
        std::vector<float>& feature = out.emplace_back(values.size());
        if (std::holds_alternative<feature::Value>(kind)) {
            feature = values;
        } else if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
            if (dummy->level < levels.size()) {
                const float level = levels[dummy->level];
                std::ranges::transform(values, feature.begin(),
                                       [&](float v) { return v == level ? 1.0f : 0.0f; });
            }
        } else {
            std::ranges::transform(missing, feature.begin(),
                                   [](std::uint8_t m) { return m != 0 ? 1.0f : 0.0f; });
        }
    }
    return out;
}

// Where a text falls among the categories: its index, or -1 with the half-way value.
struct Placement {
    float value = 0.0f;
    std::int32_t index = -1;
};

Placement place(std::string_view text, const std::vector<std::string>& categories) {
    const auto found = std::ranges::lower_bound(
        categories, text, {}, [](const std::string& c) -> std::string_view { return c; });
    const auto before = static_cast<std::int32_t>(found - categories.begin());
    if (found != categories.end() && *found == text) {
        return {static_cast<float>(before), before};
    }
    return {static_cast<float>(before) - 0.5f, -1};
}

// The text of a number as a category: an integer without fraction ("3", not "3.0" or
// "-0"), else the shortest round-trip form of the 32-bit float.
std::string number_category(float value) {
    if (std::isfinite(value) && value == std::trunc(value)) {
        return shortest_fixed(value + 0.0f);
    }
    return shortest_fixed(value);
}

std::vector<Placement> placements(const RawColumn& raw, const Column& column) {
    const auto& categories = std::get<values::Categories>(column.values).levels;
    const Placement fill = place(column.fill_category.value_or(std::string()), categories);
    const std::size_t rows = row_count(raw);
    std::vector<Placement> placed(rows, fill);
    if (const auto* dictionary = std::get_if<raw::Dictionary>(&raw)) {
        // One lookup per dictionary entry; rows only pick theirs.
        std::vector<std::optional<Placement>> entries;
        if (dictionary->dictionary) {
            for (const auto& entry : dictionary->dictionary->values) {
                entries.push_back(entry ? std::optional(place(*entry, categories)) : std::nullopt);
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const std::int32_t code = dictionary->codes[r];
            if (code >= 0 && static_cast<std::size_t>(code) < entries.size() && entries[code]) {
                placed[r] = *entries[code];
            }
        }
    } else if (const auto* text = std::get_if<raw::Text>(&raw)) {
        parallel_for(rows, row_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                if (text->values[r]) {
                    placed[r] = place(*text->values[r], categories);
                }
            }
        });
    } else {
        const auto& numbers = std::get<raw::Numeric>(raw).values;
        parallel_for(rows, row_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                if (numbers[r]) {
                    placed[r] = place(number_category(*numbers[r]), categories);
                }
            }
        });
    }
    return placed;
}

Features categorical_features(const std::vector<Placement>& placed, const Column& column,
                              const std::vector<std::uint8_t>& missing) {
    Features out;
    for (const FeatureKind& kind : column.features) {
        std::vector<float>& feature = out.emplace_back(placed.size());
        if (std::holds_alternative<feature::Value>(kind)) {
            std::ranges::transform(placed, feature.begin(), &Placement::value);
        } else if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
            const auto level = static_cast<std::int32_t>(dummy->level);
            std::ranges::transform(placed, feature.begin(), [&](const Placement& p) {
                return p.index == level ? 1.0f : 0.0f;
            });
        } else {
            std::ranges::transform(missing, feature.begin(),
                                   [](std::uint8_t m) { return m != 0 ? 1.0f : 0.0f; });
        }
    }
    return out;
}

}  // namespace

Result<std::vector<std::vector<float>>> Encoder::transform_features(
    RawColumn raw, const Column& column, const InputColumn& input, bool allow_new_missing,
    std::size_t rows, RowNumbers row_numbers) {
    if (column.features.empty()) {
        return Features{};
    }
    if (row_count(raw) != rows) {
        return fail("X columns must have the same number of rows");
    }
    const std::vector<std::uint8_t> missing = missing_flags(raw);
    // A date part's input column was checked for missing dates when it was arranged.
    const bool missing_allowed =
        allow_new_missing || column.has_missing || std::holds_alternative<input::DatePart>(input);
    if (!missing_allowed) {
        const auto first = std::ranges::find(missing, std::uint8_t{1});
        if (first != missing.end()) {
            return fail(
                "column " + quoted_name(column.name) + " has a missing value at row " +
                std::to_string(row_numbers[static_cast<std::size_t>(first - missing.begin())]) +
                ", but had none during training");
        }
    }
    if (is_numeric(column)) {
        VLM_ASSIGN_OR_RETURN(std::vector<float> values,
                             column_numbers(std::move(raw), column, missing, row_numbers));
        return numeric_features(values, column, missing);
    }
    const std::vector<Placement> placed = placements(raw, column);
    raw = RawColumn{};
    return categorical_features(placed, column, missing);
}

void assemble_range(std::span<const std::vector<float>* const> features, std::size_t begin,
                    std::size_t end, float* out) {
    const std::size_t n = features.size();
    for (std::size_t f = 0; f < n; ++f) {
        const float* column = features[f]->data();
        float* cell = out + begin * n + f;
        for (std::size_t r = begin; r < end; ++r, cell += n) {
            *cell = column[r];
        }
    }
}

Result<FloatMatrix> transform_general(const Encoder& encoder, const arrow::RecordBatch& batch,
                                      std::span<const SavedValue> markers, RowNumbers row_numbers) {
    if (encoder.inputs.size() != encoder.columns.size()) {
        return fail("encoder columns do not match its inputs");
    }
    std::vector<std::uint64_t> text_columns;
    for (const DateColumn& date : Encoder::date_columns(encoder.inputs)) {
        text_columns.push_back(date.input);
    }
    const std::vector<KeptTexts> kept = kept_texts(encoder);
    VLM_ASSIGN_OR_RETURN(std::vector<RawColumn> raw,
                         arrow_columns(batch.columns(), markers, text_columns, kept));
    const Result<std::size_t> rows = validate_rows(raw, encoder.input_names.size());
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<std::string> names;
    names.reserve(encoder.columns.size());
    for (const Column& column : encoder.columns) {
        names.push_back(column.name);
    }
    VLM_ASSIGN_OR_RETURN(std::vector<RawColumn> logical,
                         arrange_columns(std::move(raw), encoder.inputs, names, row_numbers,
                                         transform_date_checks(encoder)));
    VLM_ASSIGN_OR_RETURN(
        std::vector<Features> per_column,
        ordered_map<Features>(encoder.columns.size(), [&](std::size_t i) -> Result<Features> {
            return Encoder::transform_features(std::move(logical[i]), encoder.columns[i],
                                               encoder.inputs[i], encoder.allow_new_missing, *rows,
                                               row_numbers);
        }));
    std::vector<const std::vector<float>*> features;
    for (const Features& column : per_column) {
        for (const std::vector<float>& feature : column) {
            features.push_back(&feature);
        }
    }
    FloatMatrix matrix{std::vector<float>(*rows * features.size()), *rows, features.size()};
    if (!features.empty()) {
        parallel_chunks(*rows, 2048, [&](std::size_t, std::size_t begin, std::size_t end) {
            assemble_range(features, begin, end, matrix.values.data());
        });
    }
    return matrix;
}

Result<FloatMatrix> Encoder::transform_arrow(const arrow::RecordBatch& batch,
                                             std::span<const SavedValue> markers,
                                             RowNumbers row_numbers) const {
    if (const std::optional<std::string> difference = names_difference(batch, input_names)) {
        return fail("prediction columns must match training columns: " + *difference);
    }
    if (direct_conditions(*this, batch, markers)) {
        return transform_direct(*this, batch, markers, row_numbers);
    }
    return transform_general(*this, batch, markers, row_numbers);
}

}  // namespace velmoraine
