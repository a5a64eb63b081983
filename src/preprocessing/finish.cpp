#include "preprocessing/finish.h"

#include <algorithm>

#include "common/parallel.h"

namespace velmoraine {
namespace {

std::size_t level_count(const Values& values) {
    return std::visit([](const auto& v) { return v.levels.size(); }, values);
}

// Cutoff k + 1 is level k, cutoff 0 repeats level 0: n cutoffs for n levels.
std::vector<float> value_cutoffs(const Values& values) {
    const std::size_t n = level_count(values);
    std::vector<float> cutoffs(n);
    if (const auto* numeric = std::get_if<values::Numeric>(&values)) {
        cutoffs[0] = numeric->levels[0];
        std::copy_n(numeric->levels.begin(), n - 1, cutoffs.begin() + 1);
    } else {
        cutoffs[0] = 0.0f;
        for (std::size_t k = 1; k < n; ++k) {
            cutoffs[k] = static_cast<float>(k - 1);
        }
    }
    return cutoffs;
}

}  // namespace

FittedColumn column_features(ColumnParts& parts, bool has_missing,
                             std::uint64_t max_dummy_cardinality) {
    const std::size_t n = level_count(parts.values);
    FittedColumn fitted;
    std::vector<FeatureKind>& kinds = fitted.column.features;
    if (n <= 1) {
        // A single level tells the rows apart in no way: no value feature.
    } else if (n > max_dummy_cardinality || parts.binned) {
        // A dummy of a bin would compare a value with the bin's top alone at transform.
        kinds.emplace_back(feature::Value{});
        fitted.features.push_back({value_cutoffs(parts.values), !parts.binned});
    } else {
        for (std::size_t k = n == 2 ? 1 : 0; k < n; ++k) {
            kinds.emplace_back(feature::Dummy{static_cast<std::uint32_t>(k)});
            fitted.features.push_back({{0.0f, 0.0f}});
        }
    }
    if (has_missing) {
        kinds.emplace_back(feature::MissingIndicator{});
        fitted.features.push_back({{0.0f, 0.0f}});
    }
    fitted.column.name = std::move(parts.name);
    fitted.column.values = std::move(parts.values);
    fitted.column.integral = parts.integral;
    fitted.column.fill_value = parts.fill_value;
    fitted.column.fill_category = std::move(parts.fill_category);
    fitted.column.has_missing = has_missing;
    return fitted;
}

FittedColumn finish_column(ColumnParts parts, std::uint64_t max_dummy_cardinality) {
    const std::size_t rows = parts.codes.size();
    const bool has_missing = std::ranges::any_of(parts.missing, [](std::uint8_t m) { return m; });
    if (has_missing) {
        for (std::size_t r = 0; r < rows; ++r) {
            if (parts.missing[r] != 0) {
                parts.codes[r] = parts.median_code;
            }
        }
    }
    FittedColumn fitted = column_features(parts, has_missing, max_dummy_cardinality);
    if (!fitted.features.empty()) {
        fitted.level_codes = std::move(parts.codes);
        if (has_missing) {
            fitted.missing = std::move(parts.missing);
        }
    }
    return fitted;
}

FittedColumn all_missing_column(std::string name) {
    FittedColumn fitted;
    fitted.column.name = std::move(name);
    fitted.column.values = values::Categories{};
    fitted.column.has_missing = true;
    return fitted;
}

FeatureTables feature_tables(std::span<FittedColumn> columns) {
    FeatureTables tables;
    std::size_t n_features = 0;
    std::size_t n_cutoffs = 0;
    for (const FittedColumn& fitted : columns) {
        n_features += fitted.features.size();
        for (const FittedFeature& feature : fitted.features) {
            n_cutoffs += feature.cutoffs.size();
        }
    }
    // Exact sizes: a numeric column can bring a cutoff per training row.
    tables.cutoff_values.reserve(n_cutoffs);
    tables.cutoff_offsets.reserve(n_features + 1);
    tables.encoded_to_raw.reserve(n_features);
    tables.feature_group_ids.reserve(n_features);
    tables.cutoff_offsets.push_back(0);
    std::uint64_t group = 0;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        FittedColumn& fitted = columns[index];
        // A numeric column's values are drawn together with its missing indicator.
        const bool one_group = is_numeric(fitted.column) && fitted.column.has_missing;
        for (FittedFeature& feature : fitted.features) {
            tables.cutoff_values.insert(tables.cutoff_values.end(), feature.cutoffs.begin(),
                                        feature.cutoffs.end());
            feature.cutoffs = {};
            tables.cutoff_offsets.push_back(tables.cutoff_values.size());
            tables.encoded_to_raw.push_back(index);
            tables.feature_group_ids.push_back(group);
            if (!one_group) {
                ++group;
            }
        }
        if (one_group && !fitted.features.empty()) {
            ++group;
        }
    }
    return tables;
}

std::vector<std::uint32_t> assemble(std::span<const std::vector<std::uint32_t>* const> codes,
                                    std::size_t rows) {
    const std::size_t features = codes.size();
    std::vector<std::uint32_t> matrix(rows * features);
    // Blocks of rows small enough that a block of the output stays in cache while every
    // feature's column is written into it.
    constexpr std::size_t block = 2048;
    parallel_chunks(features == 0 ? 0 : rows, block,
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t f = 0; f < features; ++f) {
                            const std::uint32_t* column = codes[f]->data();
                            std::uint32_t* out = matrix.data() + begin * features + f;
                            for (std::size_t r = begin; r < end; ++r, out += features) {
                                *out = column[r];
                            }
                        }
                    });
    return matrix;
}

}  // namespace velmoraine
