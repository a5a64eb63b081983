#include "file/csv_numbers.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/number_text.h"
#include "common/quote.h"
#include "preprocessing/marker.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {
namespace {

constexpr std::size_t no_row = static_cast<std::size_t>(-1);

// A field's number as the transform reads a text fitted from numbers. No text is both a
// number and a Boolean, so the common case, a number, is tried first.
bool field_number(std::string_view text, float& value) {
    if (read_float32(text, value)) {
        return true;
    }
    if (const std::optional<bool> truth = parse_truth(text)) {
        value = *truth ? 1.0f : 0.0f;
        return true;
    }
    return false;
}

const Column& column_of(const NumberPlan& plan, const NumberField& field) {
    return plan.encoder->columns[field.column];
}

// The features of a column other than a single value, as the transform writes them.
void write_features(const Column& column, float value, bool missing, float* out) {
    const auto& levels = std::get<values::Numeric>(column.values).levels;
    for (const FeatureKind& kind : column.features) {
        if (std::holds_alternative<feature::Value>(kind)) {
            *out++ = value;
        } else if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
            *out++ = dummy->level < levels.size() && value == levels[dummy->level] ? 1.0f : 0.0f;
        } else {
            *out++ = missing ? 1.0f : 0.0f;
        }
    }
}

// Keeps the first refused field of a column in a piece; rare, so out of the record loop.
[[gnu::noinline]] void keep_fault(std::vector<FieldFault>& faults, std::size_t columns,
                                  std::size_t c, std::size_t row, std::string_view text,
                                  bool missing, bool not_finite) {
    if (faults.empty()) {
        faults.resize(columns);
    }
    FieldFault& fault = faults[c];
    if (missing) {
        fault.missing_row = std::min(fault.missing_row, row);
    } else if (fault.bad_row == no_row) {
        fault.bad_row = row;
        fault.not_finite = not_finite;
        fault.bad_text = std::string(text);
    }
}

}  // namespace

std::optional<NumberPlan> number_plan(const Encoder& encoder, std::span<const SavedValue> markers,
                                      std::span<const std::size_t> positions) {
    const std::size_t n = encoder.input_names.size();
    if (encoder.inputs.size() != n || encoder.columns.size() != n || markers.size() != n ||
        positions.size() != n) {
        return std::nullopt;
    }
    NumberPlan plan{&encoder, markers, {}, 0};
    for (std::size_t k = 0; k < n; ++k) {
        const auto* direct = std::get_if<input::Direct>(&encoder.inputs[k]);
        const Column& column = encoder.columns[k];
        if (direct == nullptr || direct->input != k || !is_numeric(column)) {
            return std::nullopt;
        }
        if (column.features.empty()) {
            continue;  // the transform neither reads nor checks such a column
        }
        const auto& levels = std::get<values::Numeric>(column.values).levels;
        plan.fields.push_back({positions[k], k, plan.width,
                               column.fill_value.value_or(levels.empty() ? 0.0f : levels.front()),
                               markers[k].kind == 0,
                               encoder.allow_new_missing || column.has_missing,
                               column.features.size() == 1 &&
                                   std::holds_alternative<feature::Value>(column.features[0])});
        plan.width += column.features.size();
    }
    return plan;
}

void NumberBatch::prepare(const NumberPlan& plan, std::size_t pieces, std::size_t count) {
    rows = count;
    // Every feature of every row is written: the values need no clearing.
    values.resize(rows * plan.width);
    faults.resize(pieces);
    for (std::vector<FieldFault>& piece : faults) {
        piece.clear();
    }
}

void NumberBatch::record(const NumberPlan& plan, std::size_t piece, std::size_t row,
                         std::span<const std::string_view> fields) {
    float* const out = values.data() + row * plan.width;
    for (std::size_t c = 0; c < plan.fields.size(); ++c) {
        const NumberField& field = plan.fields[c];
        const std::string_view text = fields[field.field];
        const bool missing = field.only_empty_missing
                                 ? text.empty()
                                 : text_is_missing(text, plan.markers[field.column]);
        float value = field.fill;
        if (missing) {
            if (!field.missing_allowed) {
                keep_fault(faults[piece], plan.fields.size(), c, row, text, true, false);
            }
        } else {
            float number = 0.0f;
            const bool read = field_number(text, number);
            if (read && std::isfinite(number)) {
                value = number;
            } else {
                keep_fault(faults[piece], plan.fields.size(), c, row, text, false, read);
            }
        }
        if (field.single_value) {
            out[field.offset] = value;
        } else {
            write_features(column_of(plan, field), value, missing, out + field.offset);
        }
    }
}

Status NumberBatch::check(const NumberPlan& plan, std::size_t slice, RowNumbers row_numbers) const {
    // Per column, its first refused missing value and its first refused text: the first
    // piece that has one holds it, since pieces follow each other.
    std::vector<FieldFault> first(plan.fields.size());
    bool any = false;
    for (const std::vector<FieldFault>& piece : faults) {
        for (std::size_t c = 0; c < piece.size(); ++c) {
            any = true;
            first[c].missing_row = std::min(first[c].missing_row, piece[c].missing_row);
            if (first[c].bad_row == no_row && piece[c].bad_row != no_row) {
                first[c] = {first[c].missing_row, piece[c].bad_row, piece[c].not_finite,
                            piece[c].bad_text};
            }
        }
    }
    if (!any) {
        return {};
    }
    // Slices are encoded one after another, the columns of one slice each on their own: the
    // failure is one of the first slice holding a refused field, a missing value before a
    // text in each column. Of several columns the first is named.
    std::size_t earliest = no_row;
    for (const FieldFault& fault : first) {
        earliest = std::min({earliest, fault.missing_row, fault.bad_row});
    }
    const std::size_t slice_end = (earliest / slice + 1) * slice;
    for (std::size_t c = 0; c < first.size(); ++c) {
        const std::string& name = column_of(plan, plan.fields[c]).name;
        const FieldFault& fault = first[c];
        if (fault.missing_row < slice_end) {
            return fail("column " + quoted_name(name) + " has a missing value at row " +
                        std::to_string(row_numbers[fault.missing_row]) +
                        ", but had none during training");
        }
        if (fault.bad_row < slice_end) {
            const std::string holds = row_holds(row_numbers[fault.bad_row], fault.bad_text);
            return fail("column " + quoted_name(name) +
                        (fault.not_finite ? " contains a non-finite numeric value: " + holds
                                          : " was numeric during training but " + holds));
        }
    }
    return {};
}

}  // namespace velmoraine
