// The checks a classification fit makes before any training, in their fixed order, and the
// scaling of the row budget by the number of classes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "class_split/class_data.h"
#include "common/error.h"
#include "forest/config.h"
#include "forest/encoded_data.h"

namespace velmoraine {

// How label failures read: a single fit without tracking rows tells the two failures apart;
// a fit with tracking rows and a batch fit report both with one message.
enum class LabelMessages : std::uint8_t { separate, combined };

// Fails when n_classes is below 2 ("classification requires at least two classes") or a label
// is not below n_classes ("targets contain a class outside 0..n_classes"); with `combined`,
// both read "classification targets must use at least two classes in 0..n_classes".
[[nodiscard]] Status check_labels(std::span<const std::uint32_t> labels, std::uint64_t n_classes,
                                  LabelMessages messages);

// The configuration with bootstrap_max, when present, multiplied by max(1, n_classes - 1),
// saturating: bootstrap_max counts sample rows per output, and k classes have k - 1.
[[nodiscard]] Config scaled_for_classes(Config config, std::uint64_t n_classes);

// Checks of one fit: the data, the labels, the configuration, the groups and the tracking
// rows; returns the feature groups.
[[nodiscard]] Result<std::vector<FeatureGroup>> check_classification_fit(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids, const Config& config,
    std::optional<std::span<const std::uint64_t>> tracking_rows);

// Checks of a batch fit: the data, the batch, the labels and the groups; returns the groups.
[[nodiscard]] Result<std::vector<FeatureGroup>> check_classification_batch(
    const ClassData& data, std::span<const std::uint64_t> feature_group_ids,
    std::span<const Config> configs, std::optional<std::uint64_t> oob_rows);

}  // namespace velmoraine
