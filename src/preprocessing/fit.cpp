// Encoder::fit: the checks in their order, the logical columns, one fitting task per column,
// and the assembly of the feature tables and the training code matrix.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <arrow/api.h>

#include "common/memory.h"
#include "common/parallel.h"
#include "common/quote.h"
#include "common/saturating.h"
#include "preprocessing/arrange.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/categorical_fit.h"
#include "preprocessing/date_names.h"
#include "preprocessing/date_parse.h"
#include "preprocessing/direct_numeric.h"
#include "preprocessing/encoder.h"
#include "preprocessing/finish.h"
#include "preprocessing/number_reader.h"
#include "preprocessing/numeric_fit.h"

namespace velmoraine {
namespace {

struct Layout {
    std::vector<InputColumn> inputs;
    std::vector<std::string> names;
};

// Date entries, then group checks, then the logical columns in their three runs.
Result<Layout> logical_layout(std::span<const std::string> input_names,
                              std::span<const OneHotGroup> groups,
                              std::span<const DateColumn> dates) {
    const std::size_t n_inputs = input_names.size();
    Layout dated;
    std::vector<bool> is_date(n_inputs, false);
    for (const DateColumn& date : dates) {
        if (date.input >= n_inputs) {
            return fail("date column is out of range");
        }
        if (date.format.empty()) {
            return fail("date column " + quoted_name(input_names[date.input]) +
                        " must have a non-empty format");
        }
        if (const Result<DateFormat> format = compile_date_format(date.format); !format) {
            return fail("date column " + quoted_name(input_names[date.input]) + " has " +
                        format.error().message + " in its format");
        }
        is_date[date.input] = true;
        for (std::size_t part = 0; part < date_part_count; ++part) {
            dated.inputs.emplace_back(
                input::DatePart{date.input, date.format, static_cast<std::uint8_t>(part)});
            dated.names.push_back(date_part_name(input_names[date.input], part));
        }
    }
    VLM_ASSIGN_OR_RETURN(std::vector<bool> grouped,
                         check_one_hot_groups(groups, n_inputs, input_names));
    for (const DateColumn& date : dates) {
        if (grouped[date.input]) {
            return fail("column " + quoted_name(input_names[date.input]) +
                        " cannot be both grouped and expanded as a date");
        }
    }
    Layout layout;
    for (std::size_t i = 0; i < n_inputs; ++i) {
        if (!grouped[i] && !is_date[i]) {
            layout.inputs.emplace_back(input::Direct{i});
            layout.names.push_back(input_names[i]);
        }
    }
    for (const OneHotGroup& group : groups) {
        std::vector<std::string> member_names;
        for (const std::uint64_t member : group.members) {
            member_names.push_back(input_names[member]);
        }
        layout.inputs.emplace_back(input::OneHot{group.members, std::move(member_names)});
        layout.names.push_back(group.name);
    }
    std::ranges::move(dated.inputs, std::back_inserter(layout.inputs));
    std::ranges::move(dated.names, std::back_inserter(layout.names));
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : layout.names) {
        if (!seen.insert(name).second) {
            return fail("one-hot group and feature names must be unique");
        }
    }
    return layout;
}

// The bounds that shape every column's features.
struct Bounds {
    std::uint64_t max_dummy_cardinality = 0;
    std::optional<std::uint32_t> max_levels;
    // Every large numeric column is scanned before it is coded, as after a fit whose coding
    // pass found what a sample had missed (fit_direct_numbers).
    bool scan_first = false;
};

Result<FittedColumn> finish_numeric(const std::string& name,
                                    std::vector<std::optional<float>>&& values,
                                    const Bounds& bounds) {
    VLM_ASSIGN_OR_RETURN(ColumnParts parts,
                         numeric_parts(name, std::move(values), bounds.max_levels));
    return finish_column(std::move(parts), bounds.max_dummy_cardinality);
}

// Fits one logical raw column, which the call consumes.
Result<FittedColumn> fit_column(const std::string& name, RawColumn column, const Bounds& bounds) {
    const std::uint64_t max_dummy_cardinality = bounds.max_dummy_cardinality;
    if (!has_present(column)) {
        return all_missing_column(name);
    }
    if (auto* numbers = std::get_if<raw::Numeric>(&column)) {
        return finish_numeric(name, std::move(numbers->values), bounds);
    }
    if (const auto* text = std::get_if<raw::Text>(&column)) {
        VLM_ASSIGN_OR_RETURN(std::optional<raw::Numeric> parsed, parse_numeric(*text, name));
        if (parsed) {
            column = RawColumn{};  // the texts are no longer needed
            return finish_numeric(name, std::move(parsed->values), bounds);
        }
    }
    // Text that is no number, or a dictionary, which is never taken as numbers. The parts own
    // their category texts, so the raw column goes before the features are made.
    ColumnParts parts = categorical_parts(name, column);
    column = RawColumn{};
    return finish_column(std::move(parts), max_dummy_cardinality);
}

// The input columns of plain numbers and Booleans that are neither grouped nor dates: each
// is read by the task that fits it, not with all the others up front, so that only the
// columns being fitted hold their numbers (8 bytes a row) at any one time.
std::vector<bool> deferred_inputs(std::span<const std::shared_ptr<arrow::Array>> arrays,
                                  std::span<const OneHotGroup> groups,
                                  std::span<const DateColumn> dates) {
    std::vector<bool> deferred(arrays.size());
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const arrow::Type::type id = arrays[i]->type_id();
        deferred[i] = id == arrow::Type::BOOL || arrow::is_integer(id) ||
                      id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
    }
    for (const OneHotGroup& group : groups) {
        for (const std::uint64_t member : group.members) {
            if (member < deferred.size()) {
                deferred[member] = false;
            }
        }
    }
    for (const DateColumn& date : dates) {
        if (date.input < deferred.size()) {
            deferred[date.input] = false;
        }
    }
    return deferred;
}

// validate_rows over the columns read, where a deferred column counts its array's rows.
Result<std::size_t> checked_rows(std::span<const RawColumn> raw,
                                 std::span<const std::shared_ptr<arrow::Array>> arrays,
                                 const std::vector<bool>& deferred, std::size_t n_names) {
    if (raw.size() != n_names) {
        return fail("X must have one column name per column");
    }
    const auto rows_of = [&](std::size_t i) {
        return deferred[i] ? static_cast<std::size_t>(arrays[i]->length()) : row_count(raw[i]);
    };
    if (raw.empty() || rows_of(0) == 0) {
        return fail("X must contain at least one row");
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (rows_of(i) != rows_of(0)) {
            return fail("X columns must have the same number of rows");
        }
    }
    return rows_of(0);
}

Result<Bounds> fit_bounds(std::uint64_t max_dummy_cardinality,
                          std::optional<std::uint64_t> max_levels) {
    if (max_dummy_cardinality == 0) {
        return fail("max_dummy_cardinality must be a positive integer");
    }
    if (max_levels && *max_levels < 2) {
        return fail("max_levels must be at least 2");
    }
    // No column has more levels than 2^32 - 1 rows can give.
    return Bounds{max_dummy_cardinality,
                  max_levels ? std::optional(static_cast<std::uint32_t>(
                                   std::min<std::uint64_t>(*max_levels, 0xffffffffu)))
                             : std::nullopt};
}

// Fits the plain numeric column of `rows` rows that `reader` reads: straight from it under a
// level bound when it is large enough, else read into memory first.
Result<ColumnFit> fit_numbers(const std::string& name, const AnyNumberReader& reader,
                              std::size_t rows, const Bounds& bounds,
                              const NumberScan* scan = nullptr) {
    if (bounds.max_levels) {
        std::optional<DirectFit> fit =
            fit_direct_numbers(name, reader, rows, *bounds.max_levels, bounds.max_dummy_cardinality,
                               scan, !bounds.scan_first);
        if (fit) {
            return ColumnFit{std::move(fit->fitted), std::move(fit->coder)};
        }
    }
    raw::Numeric numbers = read_numbers(reader, rows);
    VLM_ASSIGN_OR_RETURN(FittedColumn done,
                         fit_column(name, RawColumn(std::move(numbers)), bounds));
    return ColumnFit{std::move(done), std::nullopt};
}

// Refuses a training matrix of `rows` by `features` codes that would take more than half of
// the machine's memory, before it is made: a text column of 200,000 categories made dummies
// of on 10^6 rows would need 745 GiB. `dummies` of the features are dummies of categories.
Status check_matrix_room(std::size_t rows, std::size_t features, std::size_t dummies) {
    const std::optional<std::uint64_t> memory = physical_memory();
    const std::uint64_t codes = saturating_mul(std::uint64_t{rows}, std::uint64_t{features});
    if (!memory || codes <= *memory / 2 / sizeof(std::uint32_t)) {
        return {};
    }
    std::string message = "the encoded training table of " + std::to_string(rows) + " rows and " +
                          std::to_string(features) + " features would take " +
                          gibibytes(saturating_mul(codes, std::uint64_t{sizeof(std::uint32_t)})) +
                          ", more than half of this machine's memory (" + gibibytes(*memory) + ")";
    if (dummies > 0) {
        message += ": " + std::to_string(dummies) +
                   " of them are dummies, one per category of the columns with at most "
                   "max_dummy_cardinality categories; a lower max_dummy_cardinality makes such a "
                   "column one ordered feature";
    }
    return fail(std::move(message));
}

// The feature tables, the training codes and the rest of the encoder from the fitted
// columns, whose `inputs` the encoder holds already; nothing when a column coded without a
// scan first turns out to need one, and the fit must be made again with scan_first.
Result<std::optional<EncoderFit>> assemble_fit(Encoder encoder, std::vector<ColumnFit> fitted,
                                               std::size_t rows, bool codes_in_buffer);

// The fit that `attempt` makes, made again with every column scanned before it is coded
// where the first attempt's coding found a column that needed it.
template <class Attempt>
Result<EncoderFit> fit_settled(const Attempt& attempt) {
    VLM_ASSIGN_OR_RETURN(std::optional<EncoderFit> fit, attempt(false));
    if (fit) {
        return std::move(*fit);
    }
    VLM_ASSIGN_OR_RETURN(fit, attempt(true));
    return std::move(*fit);  // with every column scanned first, the fit always holds
}

// One attempt at Encoder::fit (scan_first as in Bounds).
Result<std::optional<EncoderFit>> fit_once(
    const arrow::RecordBatch& batch, std::span<const SavedValue> markers,
    std::uint64_t max_dummy_cardinality, bool allow_new_missing,
    std::span<const OneHotGroup> one_hot_groups, std::span<const DateColumn> date_columns,
    std::optional<std::uint64_t> max_levels, bool codes_in_buffer, bool scan_first);

}  // namespace

Result<EncoderFit> Encoder::fit(const arrow::RecordBatch& batch,
                                std::span<const SavedValue> markers,
                                std::uint64_t max_dummy_cardinality, bool allow_new_missing,
                                std::span<const OneHotGroup> one_hot_groups,
                                std::span<const DateColumn> date_columns,
                                std::optional<std::uint64_t> max_levels, bool codes_in_buffer) {
    return fit_settled([&](bool scan_first) -> Result<std::optional<EncoderFit>> {
        return fit_once(batch, markers, max_dummy_cardinality, allow_new_missing, one_hot_groups,
                        date_columns, max_levels, codes_in_buffer, scan_first);
    });
}

namespace {

Result<std::optional<EncoderFit>> fit_once(
    const arrow::RecordBatch& batch, std::span<const SavedValue> markers,
    std::uint64_t max_dummy_cardinality, bool allow_new_missing,
    std::span<const OneHotGroup> one_hot_groups, std::span<const DateColumn> date_columns,
    std::optional<std::uint64_t> max_levels, bool codes_in_buffer, bool scan_first) {
    Encoder encoder;
    encoder.allow_new_missing = allow_new_missing;
    for (const auto& field : batch.schema()->fields()) {
        encoder.input_names.push_back(field->name());
    }
    std::vector<std::uint64_t> text_columns;
    for (const DateColumn& date : date_columns) {
        text_columns.push_back(date.input);
    }
    const std::vector<std::shared_ptr<arrow::Array>>& arrays = batch.columns();
    const std::vector<bool> deferred = deferred_inputs(arrays, one_hot_groups, date_columns);
    std::vector<std::shared_ptr<arrow::Array>> read_now = arrays;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (deferred[i]) {
            read_now[i] = arrays[i]->Slice(0, 0);  // read by its fitting task
        }
    }
    VLM_ASSIGN_OR_RETURN(std::vector<RawColumn> raw,
                         arrow_columns(read_now, markers, text_columns));
    read_now = {};
    VLM_ASSIGN_OR_RETURN(Bounds bounds, fit_bounds(max_dummy_cardinality, max_levels));
    bounds.scan_first = scan_first;
    VLM_ASSIGN_OR_RETURN(const std::size_t rows,
                         checked_rows(raw, arrays, deferred, encoder.input_names.size()));
    VLM_ASSIGN_OR_RETURN(Layout layout,
                         logical_layout(encoder.input_names, one_hot_groups, date_columns));
    // A declared format that no value matches would give an all-missing column.
    DateChecks date_checks{std::vector<DateCheck>(encoder.input_names.size(), DateCheck::none),
                           encoder.input_names};
    for (const DateColumn& date : date_columns) {
        date_checks.by_input[date.input] = DateCheck::some_match;
    }
    VLM_ASSIGN_OR_RETURN(
        std::vector<RawColumn> logical,
        arrange_columns(std::move(raw), layout.inputs, layout.names, 0, date_checks));
    VLM_ASSIGN_OR_RETURN(
        std::vector<ColumnFit> fitted,
        ordered_map<ColumnFit>(logical.size(), [&](std::size_t i) -> Result<ColumnFit> {
            const auto* direct = std::get_if<input::Direct>(&layout.inputs[i]);
            if (direct != nullptr && deferred[direct->input]) {
                const std::shared_ptr<arrow::Array>& array = arrays[direct->input];
                const SavedValue& marker = markers[direct->input];
                if (std::optional<AnyNumberReader> reader = number_reader(*array, marker)) {
                    // A column with nulls has missing rows: they are checked before coding
                    // rather than found while coding, which would make the fit start again.
                    Bounds column_bounds = bounds;
                    column_bounds.scan_first = bounds.scan_first || array->null_count() != 0;
                    VLM_ASSIGN_OR_RETURN(
                        ColumnFit fit, fit_numbers(layout.names[i], *reader, rows, column_bounds));
                    if (fit.coder) {
                        fit.coder->array = array;
                    }
                    return fit;
                }
                VLM_ASSIGN_OR_RETURN(RawColumn column, arrow_column(array, marker));
                VLM_ASSIGN_OR_RETURN(FittedColumn done,
                                     fit_column(layout.names[i], std::move(column), bounds));
                return ColumnFit{std::move(done), std::nullopt};
            }
            VLM_ASSIGN_OR_RETURN(FittedColumn done,
                                 fit_column(layout.names[i], std::move(logical[i]), bounds));
            return ColumnFit{std::move(done), std::nullopt};
        }));

    encoder.inputs = std::move(layout.inputs);
    return assemble_fit(std::move(encoder), std::move(fitted), rows, codes_in_buffer);
}

}  // namespace

Result<EncoderFit> Encoder::fit_matrix(const NumberMatrix& matrix,
                                       std::span<const std::string> names,
                                       std::span<const SavedValue> markers,
                                       std::uint64_t max_dummy_cardinality, bool allow_new_missing,
                                       std::optional<std::uint64_t> max_levels,
                                       bool codes_in_buffer) {
    const auto [rows, cols] =
        std::visit([](const auto& view) { return std::pair(view.rows, view.cols); }, matrix);
    // The checks of a fit on a record batch of the matrix's columns, in the same order.
    if (markers.size() != cols) {
        return fail("missing_values must have one value per column");
    }
    VLM_ASSIGN_OR_RETURN(const Bounds bounds, fit_bounds(max_dummy_cardinality, max_levels));
    if (names.size() != cols) {
        return fail("X must have one column name per column");
    }
    if (cols == 0 || rows == 0) {
        return fail("X must contain at least one row");
    }
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : names) {
        if (!seen.insert(name).second) {
            return fail("one-hot group and feature names must be unique");
        }
    }
    return fit_settled([&](bool scan_first) -> Result<std::optional<EncoderFit>> {
        Encoder encoder;
        encoder.allow_new_missing = allow_new_missing;
        encoder.input_names.assign(names.begin(), names.end());
        Bounds scanned = bounds;
        scanned.scan_first = scan_first;
        // A matrix of rows in memory order, when its columns are to be scanned before they
        // are coded, is scanned for every column at once; the columns' fits then read only
        // their samples until their codes are written.
        const bool by_rows = std::visit(
            [](const auto& view) { return std::abs(view.col_stride) < std::abs(view.row_stride); },
            matrix);
        const std::vector<NumberScan> scans =
            scan_first && bounds.max_levels && rows > bin_sample_rows && by_rows
                ? scan_matrix(matrix, markers)
                : std::vector<NumberScan>();
        VLM_ASSIGN_OR_RETURN(std::vector<ColumnFit> fitted,
                             ordered_map<ColumnFit>(cols, [&](std::size_t i) -> Result<ColumnFit> {
                                 return fit_numbers(
                                     names[i], matrix_column_reader(matrix, i, markers[i]), rows,
                                     scanned, scans.empty() ? nullptr : &scans[i]);
                             }));
        for (std::size_t i = 0; i < cols; ++i) {
            encoder.inputs.emplace_back(input::Direct{i});
        }
        return assemble_fit(std::move(encoder), std::move(fitted), rows, codes_in_buffer);
    });
}

namespace {

Result<std::optional<EncoderFit>> assemble_fit(Encoder encoder, std::vector<ColumnFit> fitted,
                                               std::size_t rows, bool codes_in_buffer) {
    // The column tasks freed their raw columns and sort buffers on many threads; hand that
    // memory back before the code matrix is allocated next to the fitted codes.
    release_free_memory();
    std::vector<FittedColumn> columns;
    std::vector<std::optional<DirectCoder>> coders;
    for (ColumnFit& column : fitted) {
        columns.push_back(std::move(column.fitted));
        coders.push_back(std::move(column.coder));
    }
    fitted = {};
    FeatureTables tables = feature_tables(columns);
    EncoderFit result;
    result.rows = rows;
    result.features = tables.encoded_to_raw.size();
    std::size_t dummies = 0;
    for (const FittedColumn& column : columns) {
        dummies += static_cast<std::size_t>(std::ranges::count_if(
            column.column.features,
            [](const FeatureKind& kind) { return std::holds_alternative<feature::Dummy>(kind); }));
    }
    VLM_TRY(check_matrix_room(rows, result.features, dummies));
    const std::size_t n_codes = rows * result.features;
    std::span<std::uint32_t> codes;
    if (codes_in_buffer) {
        result.code_buffer = std::make_unique_for_overwrite<std::uint32_t[]>(n_codes);
        codes = std::span(result.code_buffer.get(), n_codes);
    } else {
        result.codes.resize(n_codes);
        codes = result.codes;
    }
    const std::vector<NumberScan> scans = write_training_matrix(columns, coders, rows, codes);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (coders[c] && coders[c]->unscanned && !settle_unscanned(columns[c], scans[c])) {
            return std::nullopt;
        }
    }
    for (FittedColumn& column : columns) {
        for (const FittedFeature& feature : column.features) {
            result.exact_features.push_back(feature.exact ? 1 : 0);
        }
        encoder.columns.push_back(std::move(column.column));
        column.features = {};
    }
    encoder.cutoff_values = std::move(tables.cutoff_values);
    encoder.cutoff_offsets = std::move(tables.cutoff_offsets);
    encoder.encoded_to_raw = std::move(tables.encoded_to_raw);
    encoder.feature_group_ids = std::move(tables.feature_group_ids);
    result.encoder = std::move(encoder);
    return result;
}

}  // namespace

}  // namespace velmoraine
