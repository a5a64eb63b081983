// Real models for the model file tests: an encoder fitted on a small mixed batch (a number
// with a missing value, a text column, a one-hot group) and forests grown on its codes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../support/arrow_arrays.h"
#include "../training_fixture.h"
#include "classification/classifier_forest.h"
#include "forest/forest.h"
#include "model/saved_model.h"
#include "preprocessing/encoder.h"

namespace velmoraine::testing {

inline EncoderFit mixed_encoder_fit(std::size_t rows = 60) {
    std::vector<std::optional<double>> number;
    std::vector<std::optional<std::string>> text;
    std::vector<std::optional<bool>> red;
    std::vector<std::optional<bool>> blue;
    for (std::size_t r = 0; r < rows; ++r) {
        number.push_back(r % 7 == 3 ? std::nullopt : std::optional<double>(0.5 * (r % 13)));
        text.push_back(std::string(1, static_cast<char>('a' + r % 3)));
        red.push_back(r % 2 == 0);
        blue.push_back(r % 2 == 1);
    }
    const auto data =
        batch({"n", "t", "red", "blue"}, {doubles(number), strings(text), bools(red), bools(blue)});
    const std::vector<SavedValue> markers(4);
    const std::vector<OneHotGroup> groups = {{"colour", {2, 3}}};
    Result<EncoderFit> fit = Encoder::fit(*data, markers, 3, false, groups, {});
    if (!fit) {
        std::abort();
    }
    return std::move(*fit);
}

inline Config model_config(std::uint64_t n_trees) {
    Config config = plain_config();
    config.n_trees = n_trees;
    config.seed = 11;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.8f}};
    return config;
}

inline ModelMetadata metadata_for(const Encoder& encoder) {
    ModelMetadata metadata;
    metadata.markers.assign(encoder.input_names.size(), SavedValue{0, ""});
    metadata.markers[0] = SavedValue{4, "-999"};
    metadata.one_hot_groups = {{"colour", {2, 3}}};
    metadata.date_columns = {{1, "%Y-%m-%d"}};
    metadata.named_values = {{"target", {5, "price"}}, {"flag", {2, "1"}}};
    return metadata;
}

inline SavedModel regression_model(std::uint64_t n_trees = 3) {
    EncoderFit fit = mixed_encoder_fit();
    std::vector<float> targets(fit.rows);
    for (std::size_t r = 0; r < fit.rows; ++r) {
        targets[r] = static_cast<float>(fit.codes[r * fit.features]) + 0.25f * (r % 4);
    }
    const EncodedData data{row_major_view(fit.codes.data(), fit.rows, fit.features), targets,
                           fit.encoder.cutoff_values, fit.encoder.cutoff_offsets};
    Result<Forest> forest =
        fit_fixed(data, nullptr, model_config(n_trees), std::nullopt, std::nullopt);
    if (!forest) {
        std::abort();
    }
    forest->oob.reset();
    ModelMetadata metadata = metadata_for(fit.encoder);
    return SavedModel{
        saved::Regression{std::move(fit.encoder), std::move(*forest), std::move(metadata)}};
}

inline SavedModel classification_model(std::uint64_t n_trees = 3) {
    EncoderFit fit = mixed_encoder_fit();
    std::vector<std::uint32_t> labels(fit.rows);
    for (std::size_t r = 0; r < fit.rows; ++r) {
        labels[r] = fit.codes[r * fit.features] % 3;
    }
    const ClassData data{row_major_view(fit.codes.data(), fit.rows, fit.features), labels, 3,
                         fit.encoder.cutoff_values, fit.encoder.cutoff_offsets};
    Result<ClassifierForest> forest =
        fit_fixed(data, nullptr, model_config(n_trees), std::nullopt, std::nullopt);
    if (!forest) {
        std::abort();
    }
    ModelMetadata metadata = metadata_for(fit.encoder);
    std::vector<SavedValue> classes = {{3, "0"}, {5, "one"}, {4, "2.5"}};
    return SavedModel{saved::Classification{std::move(fit.encoder), std::move(*forest),
                                            std::move(metadata), std::move(classes)}};
}

// Two columns from three inputs: x (Value and Dummy features, from input 0) and a one-hot
// group of inputs 1 and 2 (a missing indicator); three features over five cutoffs.
inline Encoder small_encoder() {
    Encoder e;
    Column x;
    x.name = "x";
    x.values = values::Numeric{{1.0f, 2.0f, 3.0f}};
    x.features = {feature::Value{}, feature::Dummy{2}};
    Column g;
    g.name = "g";
    g.values = values::Categories{{"a", "b"}};
    g.has_missing = true;
    g.features = {feature::MissingIndicator{}};
    e.columns = {std::move(x), std::move(g)};
    e.input_names = {"x", "a", "b"};
    e.inputs = {input::Direct{0}, input::OneHot{{1, 2}, {"a", "b"}}};
    e.cutoff_values = {0, 1, 2, 3, 4};
    e.cutoff_offsets = {0, 2, 2, 5};
    e.encoded_to_raw = {0, 0, 1};
    e.feature_group_ids = {0, 1, 2};
    return e;
}

inline TreeNode leaf_node(float value) {
    return TreeNode{.value = value};
}

inline TreeNode split_node(std::uint32_t feature_word, std::uint32_t left, float threshold = 0.5f) {
    return TreeNode{.threshold = std::bit_cast<std::uint32_t>(threshold),
                    .value = 0.0f,
                    .left = left,
                    .feature_word = feature_word};
}

inline TreeNode class_leaf_node(std::uint32_t block) {
    TreeNode node;
    node.set_leaf_block(block);
    return node;
}

// The small encoder with a one-stump forest over its three features.
inline SavedModel small_regression() {
    Forest forest;
    forest.trees = {Tree{{split_node(1, 1), leaf_node(1.0f), leaf_node(2.0f)}}};
    forest.n_features = 3;
    forest.feature_importances = {0.0f, 1.0f, 0.0f};
    ModelMetadata metadata;
    metadata.markers = {{0, ""}, {3, "-1"}, {0, ""}};
    return SavedModel{saved::Regression{small_encoder(), std::move(forest), std::move(metadata)}};
}

// The small encoder with a two-class stump whose leaves hold blocks 1 and 0.
inline SavedModel small_classification() {
    ClassifierForest forest;
    forest.trees = {ClassTree{
        {split_node(2, 1), class_leaf_node(1), class_leaf_node(0)}, {0.25f, 0.75f, 1.0f, 0.0f}, 2}};
    forest.n_features = 3;
    forest.n_classes = 2;
    forest.feature_importances = {0.0f, 0.0f, 1.0f};
    ModelMetadata metadata;
    metadata.markers = {{0, ""}, {0, ""}, {0, ""}};
    std::vector<SavedValue> classes = {{5, "no"}, {5, "yes"}};
    return SavedModel{saved::Classification{small_encoder(), std::move(forest), std::move(metadata),
                                            std::move(classes)}};
}

// The file contents of a valid model.
inline std::vector<std::uint8_t> bytes_of(const SavedModel& model) {
    Result<std::vector<std::uint8_t>> bytes = model.to_bytes();
    if (!bytes) {
        std::abort();
    }
    return std::move(*bytes);
}

inline saved::Regression& regression(SavedModel& model) {
    return std::get<saved::Regression>(model.model);
}
inline saved::Classification& classification(SavedModel& model) {
    return std::get<saved::Classification>(model.model);
}

}  // namespace velmoraine::testing
