// Classification fitting as the Python class ClassifierForest calls it: checks first, in their
// fixed order, then the fit. Nothing is trained when a check fails.
//
// Entry points of the Python class (src/python), all of them pure C++ on borrowed inputs:
//   fit          fit_classifier(data, feature_group_ids, config, tracking_rows)
//   fit_batch    fit_classifier_batch(data, feature_group_ids, configs, oob_rows)
//   combined     combined(a, b)                          classification/classifier_forest.h
//   predict      predict(forest, values)                 classification/class_queries.h
//   predict_proba predict_proba(forest, values)          classification/class_queries.h
//   n_trees, tree_structures, prediction_trees_per_batch: class_queries.h;
//   feature_importances, oob->decision_function, oob->counts, oob->indices: the
//   ClassifierForest fields (oob absent when no out-of-bag estimates were made).
// `data` is a ClassData (class_split/class_data.h) over the borrowed arrays; the Config is
// built from the settings with split_prior_rows 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "class_split/class_data.h"
#include "classification/classifier_forest.h"
#include "common/error.h"
#include "forest/config.h"

namespace velmoraine {

// One forest: validate_encoded_data, the label checks, Config::validate, group_features, the
// tracking rows, then fit_fixed with bootstrap_max scaled for the classes and no oob_rows.
// `trees_done`, when given, counts each tree as it is grown.
[[nodiscard]] Result<ClassifierForest> fit_classifier(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows,
    ProgressCount* trees_done = nullptr);

// One forest per configuration, fitted in parallel and returned in configuration order:
// validate_encoded_data, validate_batch, the label checks, group_features, then fit_fixed for
// each scaled configuration with the shared oob_rows and no tracking rows; `trees_done`
// counts the trees of all of them.
[[nodiscard]] Result<std::vector<ClassifierForest>> fit_classifier_batch(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows,
    ProgressCount* trees_done = nullptr);

}  // namespace velmoraine
