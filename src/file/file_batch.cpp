#include "file/file_batch.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "classification/class_queries.h"
#include "common/quote.h"
#include "file/from_batch.h"
#include "forest/queries.h"

namespace velmoraine {
namespace {

template <class T>
Result<std::vector<T>> slices(const Encoder& encoder, const arrow::RecordBatch& batch,
                              std::span<const SavedValue> markers, std::size_t outputs,
                              RowNumbers row_numbers, auto&& predict) {
    const std::size_t slice = slice_rows(static_cast<std::size_t>(batch.num_rows()),
                                         encoder.encoded_to_raw.size(), outputs);
    return predict_slices<T>(encoder, batch, markers, slice, outputs, predict, row_numbers);
}

Result<BatchResult> values_result(Result<std::vector<float>> values) {
    if (!values) {
        return std::unexpected(std::move(values).error());
    }
    return BatchResult{std::move(*values), {}};
}

std::size_t outputs_per_row(const ModelView& model, OutputKind kind) {
    if (kind != OutputKind::proba) {
        return 1;
    }
    return std::get<view::Classification>(model.model).forest.n_classes;
}

// predict(view) of each slice of the rows, appended in order.
template <class T>
Result<std::vector<T>> predict_row_slices(const float* values, std::size_t rows, std::size_t width,
                                          std::size_t slice, std::size_t outputs, auto&& predict) {
    std::vector<T> results;
    results.reserve(rows * outputs);
    for (std::size_t begin = 0; begin < rows; begin += slice) {
        const std::size_t length = std::min(slice, rows - begin);
        VLM_ASSIGN_OR_RETURN(std::vector<T> predicted,
                             predict(row_major_view(values + begin * width, length, width)));
        results.insert(results.end(), predicted.begin(), predicted.end());
    }
    return results;
}

}  // namespace

std::size_t batch_slice_rows(const ModelView& model, OutputKind kind, std::size_t rows) {
    return slice_rows(rows, model_encoder(model).encoded_to_raw.size(),
                      outputs_per_row(model, kind));
}

Result<BatchResult> predict_rows(const ModelView& model, OutputKind kind, const float* values,
                                 std::size_t rows, std::size_t width) {
    if (rows == 0) {
        return fail("X must contain at least one row");
    }
    const std::size_t slice = batch_slice_rows(model, kind, rows);
    const std::size_t outputs = outputs_per_row(model, kind);
    if (const auto* regression = std::get_if<view::Regression>(&model.model)) {
        return values_result(predict_row_slices<float>(
            values, rows, width, slice, outputs,
            [&](const MatrixView<float>& x) { return predict(regression->forest, x); }));
    }
    const ClassifierForest& forest = std::get<view::Classification>(model.model).forest;
    if (kind == OutputKind::proba) {
        return values_result(predict_row_slices<float>(
            values, rows, width, slice, outputs,
            [&](const MatrixView<float>& x) { return predict_proba(forest, x); }));
    }
    VLM_ASSIGN_OR_RETURN(std::vector<std::uint32_t> classes,
                         predict_row_slices<std::uint32_t>(
                             values, rows, width, slice, outputs,
                             [&](const MatrixView<float>& x) { return predict(forest, x); }));
    return BatchResult{{}, std::move(classes)};
}

OutputKind output_kind(const ModelView& model, bool proba) {
    if (std::holds_alternative<view::Regression>(model.model)) {
        return OutputKind::value;
    }
    return proba ? OutputKind::proba : OutputKind::label;
}

std::string class_text(const SavedValue& label) {
    switch (label.kind) {
        case 0:
            return "";
        case 1:
            return "nan";
        case 2:
            return label.text == "1" ? "true" : "false";
        default:
            return label.text;
    }
}

const Encoder& model_encoder(const ModelView& model) {
    return std::visit([](const auto& m) -> const Encoder& { return m.encoder; }, model.model);
}

std::span<const SavedValue> model_markers(const ModelView& model) {
    return std::visit(
        [](const auto& m) -> std::span<const SavedValue> { return m.metadata.markers; },
        model.model);
}

std::span<const SavedValue> model_classes(const ModelView& model) {
    const auto* classification = std::get_if<view::Classification>(&model.model);
    return classification != nullptr ? classification->classes : std::span<const SavedValue>();
}

std::vector<std::string> output_names(const ModelView& model, bool proba) {
    if (output_kind(model, proba) != OutputKind::proba) {
        return {"prediction"};
    }
    std::vector<std::string> names;
    for (const SavedValue& label : model_classes(model)) {
        names.push_back("proba_" + class_text(label));
    }
    return names;
}

Result<std::vector<std::size_t>> input_positions(std::span<const std::string> columns,
                                                 std::span<const std::string> names) {
    std::unordered_map<std::string_view, std::size_t> position;
    std::string duplicates;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto [at, added] = position.try_emplace(columns[i], i);
        // Named once however often it repeats: at its second occurrence.
        if (!added && at->second != columns.size()) {
            duplicates += (duplicates.empty() ? "" : ", ") + quoted_name(columns[i]);
            at->second = columns.size();
        }
    }
    if (!duplicates.empty()) {
        return fail("input file has duplicate column names: " + duplicates);
    }
    std::vector<std::size_t> positions;
    positions.reserve(names.size());
    for (const std::string& name : names) {
        const auto found = position.find(name);
        if (found == position.end()) {
            return fail("prediction column " + quoted_name(name) + " is missing");
        }
        positions.push_back(found->second);
    }
    return positions;
}

Status check_file_model(const ModelView& model) {
    const auto* classification = std::get_if<view::Classification>(&model.model);
    if (classification == nullptr) {
        return {};
    }
    const std::size_t labels = classification->classes.size();
    const std::size_t classes = classification->forest.n_classes;
    if (labels != classes) {
        return fail("the model has " + std::to_string(labels) + " class labels for " +
                    std::to_string(classes) + " classes");
    }
    return {};
}

Result<BatchResult> predict_batch(const ModelView& model, const arrow::RecordBatch& batch,
                                  OutputKind kind, RowNumbers row_numbers) {
    if (const auto* regression = std::get_if<view::Regression>(&model.model)) {
        return values_result(slices<float>(
            regression->encoder, batch, regression->metadata.markers, 1, row_numbers,
            [&](const MatrixView<float>& x) { return predict(regression->forest, x); }));
    }
    const auto& classification = std::get<view::Classification>(model.model);
    const ClassifierForest& forest = classification.forest;
    const std::vector<SavedValue>& markers = classification.metadata.markers;
    if (kind == OutputKind::proba) {
        return values_result(
            slices<float>(classification.encoder, batch, markers, forest.n_classes, row_numbers,
                          [&](const MatrixView<float>& x) { return predict_proba(forest, x); }));
    }
    VLM_ASSIGN_OR_RETURN(
        std::vector<std::uint32_t> classes,
        slices<std::uint32_t>(classification.encoder, batch, markers, 1, row_numbers,
                              [&](const MatrixView<float>& x) { return predict(forest, x); }));
    return BatchResult{{}, std::move(classes)};
}

}  // namespace velmoraine
