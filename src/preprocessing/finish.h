// From a fitted column's levels and row codes to encoded features, and from all fitted
// columns to the encoder's tables and the training code matrix.
//
// Example: a numeric column 5, missing, 7, 9 has the levels 5, 7, 9 and the median 7 (code
// 1), so the level codes 0, 1, 1, 2. With max_dummy_cardinality 1 it gets one Value feature
// (codes 0, 1, 1, 2) with the cutoffs 5, 5, 7, then a MissingIndicator (codes 0, 1, 0, 0)
// with the cutoffs 0, 0; being numeric with a missing value, both features share one group
// id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preprocessing/column_model.h"

namespace velmoraine {

// The cutoffs of one encoded feature.
struct FittedFeature {
    std::vector<float> cutoffs;
    // Every code stands for one native value; a binned Value feature's code stands for a
    // run of values, so that an equality split on it would match the bin's top alone.
    bool exact = true;
};

// One fitted logical column: its `Column`, one FittedFeature per entry of its features and,
// for a column fitted in memory, its training rows' level codes (a missing row's the median's)
// and missing flags, from which the training matrix takes every feature's codes. A column's
// rows are held once whatever its features: a text column of 200,000 categories made dummies
// of would otherwise hold 200,000 codes a row before its training matrix is even made.
struct FittedColumn {
    Column column;
    std::vector<FittedFeature> features;
    std::vector<std::uint32_t> level_codes;
    std::vector<std::uint8_t> missing;  // empty when no row is missing
};

// What finish_column needs besides the levels and codes.
struct ColumnParts {
    std::string name;
    Values values;
    std::vector<std::uint32_t> codes;   // level index per row; any value for missing rows
    std::vector<std::uint8_t> missing;  // 1 for a missing row
    std::optional<float> fill_value;
    std::optional<std::string> fill_category;
    std::uint32_t median_code = 0;
    bool integral = false;
    bool binned = false;  // levels stand for bins of values: one Value feature whatever n is
};

// The features of a column whose levels, median and flags are set in `parts` (its name,
// values and fill are moved out; codes and missing flags are not read): its `Column` and one
// FittedFeature per feature, with the cutoffs and no codes.
[[nodiscard]] FittedColumn column_features(ColumnParts& parts, bool has_missing,
                                           std::uint64_t max_dummy_cardinality);

// Gives missing rows the median code and makes the value features (none for one level, one
// Value above max_dummy_cardinality levels or for binned levels, else dummies) and the
// missing indicator; the column keeps the level codes and missing flags of its rows.
[[nodiscard]] FittedColumn finish_column(ColumnParts parts, std::uint64_t max_dummy_cardinality);

// The column of a logical column without any present training row.
[[nodiscard]] FittedColumn all_missing_column(std::string name);

// The encoder's feature tables.
struct FeatureTables {
    std::vector<float> cutoff_values;
    std::vector<std::uint64_t> cutoff_offsets;
    std::vector<std::uint64_t> encoded_to_raw;
    std::vector<std::uint64_t> feature_group_ids;
};

// Walks the columns' features in order to build the tables. Each feature's cutoffs are
// moved into the table (the columns keep their codes).
[[nodiscard]] FeatureTables feature_tables(std::span<FittedColumn> columns);

// The row-major matrix of `rows` by codes.size(): element (r, f) is codes[f][r].
[[nodiscard]] std::vector<std::uint32_t> assemble(
    std::span<const std::vector<std::uint32_t>* const> codes, std::size_t rows);

}  // namespace velmoraine
