// Checks of a loaded encoder and of saved scalars. Beyond the table dimensions, the encoder
// checks follow every index the transform will use: input indices below the input count,
// one name per one-hot member, date part codes 0 to 15, the features of the columns in the
// order of encoded_to_raw, dummy levels below their column's level count.
#include <algorithm>

#include "common/number_text.h"
#include "model/validate.h"

namespace velmoraine {
namespace {

constexpr const char* schema_fault = "saved preprocessing schema dimensions are invalid";
constexpr const char* mapping_fault = "saved preprocessing feature mappings are invalid";
constexpr std::uint8_t max_date_part = 15;

bool tables_agree(const Encoder& e) {
    const std::size_t n = e.encoded_to_raw.size();
    return e.cutoff_offsets.size() == n + 1 && e.feature_group_ids.size() == n &&
           e.cutoff_offsets.front() == 0 && e.cutoff_offsets.back() == e.cutoff_values.size() &&
           std::ranges::is_sorted(e.cutoff_offsets) &&
           std::ranges::all_of(e.encoded_to_raw,
                               [&](std::uint64_t column) { return column < e.columns.size(); });
}

bool inputs_in_range(const Encoder& e) {
    const std::size_t n_inputs = e.input_names.size();
    const auto in_range = [&](std::uint64_t input) { return input < n_inputs; };
    return std::ranges::all_of(e.inputs, [&](const InputColumn& column) {
        if (const auto* direct = std::get_if<input::Direct>(&column)) {
            return in_range(direct->input);
        }
        if (const auto* part = std::get_if<input::DatePart>(&column)) {
            return in_range(part->input) && part->part <= max_date_part;
        }
        const auto& one_hot = std::get<input::OneHot>(column);
        return one_hot.member_names.size() == one_hot.members.size() &&
               std::ranges::all_of(one_hot.members, in_range);
    });
}

std::size_t level_count(const Values& values) {
    return std::visit([](const auto& v) { return v.levels.size(); }, values);
}

// Feature f comes from column encoded_to_raw[f]; the columns' features, concatenated in
// column order, are the encoded features in order.
bool features_match_columns(const Encoder& e) {
    std::size_t f = 0;
    for (std::size_t c = 0; c < e.columns.size(); ++c) {
        const Column& column = e.columns[c];
        for (const FeatureKind& kind : column.features) {
            if (f == e.encoded_to_raw.size() || e.encoded_to_raw[f] != c) {
                return false;
            }
            const auto* dummy = std::get_if<feature::Dummy>(&kind);
            if (dummy != nullptr && dummy->level >= level_count(column.values)) {
                return false;
            }
            ++f;
        }
    }
    return f == e.encoded_to_raw.size();
}

}  // namespace

Status validate_loaded_encoder(const Encoder& encoder) {
    if (encoder.input_names.empty() || encoder.inputs.size() != encoder.columns.size()) {
        return fail(schema_fault);
    }
    if (!tables_agree(encoder)) {
        return fail(mapping_fault);
    }
    if (!inputs_in_range(encoder)) {
        return fail(schema_fault);
    }
    if (!features_match_columns(encoder)) {
        return fail(mapping_fault);
    }
    return {};
}

Status validate_saved_value(const SavedValue& value) {
    switch (value.kind) {
        case 0:
        case 1:
        case 5:
            return {};
        case 2:
            if (value.text != "0" && value.text != "1") {
                return fail("saved model contains an invalid boolean");
            }
            return {};
        case 3:
            if (!parse_int64(value.text)) {
                return fail("saved model contains an invalid integer");
            }
            return {};
        case 4:
            if (!parse_float64(value.text)) {
                return fail("saved model contains an invalid float");
            }
            return {};
        default:
            return fail("saved model contains an unknown scalar type");
    }
}

Status validate_saved_values(std::span<const SavedValue> values) {
    for (const SavedValue& value : values) {
        VLM_TRY(validate_saved_value(value));
    }
    return {};
}

}  // namespace velmoraine
