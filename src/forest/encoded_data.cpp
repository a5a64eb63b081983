#include "forest/encoded_data.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>

#include "common/parallel.h"

namespace velmoraine {
namespace {

constexpr std::size_t validation_grain = 16384;

// True when none of the `count` floats from `values` on is NaN or infinite.
bool finite_run(const float* values, std::ptrdiff_t count) {
    constexpr std::uint32_t exponent = 0x7f800000u;
    std::uint32_t special = 0;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        special |= (std::bit_cast<std::uint32_t>(values[i]) & exponent) == exponent ? 1u : 0u;
    }
    return special == 0;
}

bool valid_offsets(std::size_t n_features, std::size_t n_values,
                   std::span<const std::uint64_t> offsets) {
    if (offsets.size() != n_features + 1 || offsets.front() != 0 || offsets.back() != n_values) {
        return false;
    }
    for (std::size_t f = 0; f < n_features; ++f) {
        if (offsets[f] >= offsets[f + 1]) {
            return false;
        }
    }
    return true;
}

// first_feature_out_of_range over rows [begin, end) of a matrix whose rows are contiguous:
// every code is compared, without an early exit, so that the comparisons of a row vectorise.
std::size_t first_bad_contiguous(const MatrixView<std::uint32_t>& codes,
                                 const std::vector<std::uint64_t>& counts, std::size_t begin,
                                 std::size_t end) {
    const std::size_t n_features = codes.cols;
    std::vector<std::uint32_t> limits(n_features);
    for (std::size_t f = 0; f < n_features; ++f) {
        limits[f] = static_cast<std::uint32_t>(std::min<std::uint64_t>(counts[f], 0xFFFFFFFFu));
    }
    // A count above 2^32 - 1 admits every code; the limit 2^32 - 1 would refuse that one code.
    std::vector<std::uint8_t> open(n_features);
    for (std::size_t f = 0; f < n_features; ++f) {
        open[f] = counts[f] > 0xFFFFFFFFu ? 1 : 0;
    }
    std::vector<std::uint8_t> bad(n_features, 0);
    const std::uint32_t* limit = limits.data();
    std::uint8_t* flag = bad.data();
    for (std::size_t row = begin; row < end; ++row) {
        const std::uint32_t* code =
            codes.data + static_cast<std::ptrdiff_t>(row) * codes.row_stride;
        for (std::size_t f = 0; f < n_features; ++f) {
            flag[f] |= static_cast<std::uint8_t>(code[f] >= limit[f]);
        }
    }
    for (std::size_t f = 0; f < n_features; ++f) {
        if (bad[f] != 0 && open[f] == 0) {
            return f;
        }
    }
    return n_features;
}

// The lowest feature index holding a code at or above its cutoff count, or n_features.
std::size_t first_feature_out_of_range(const MatrixView<std::uint32_t>& codes,
                                       std::span<const std::uint64_t> offsets) {
    const std::size_t n_features = codes.cols;
    std::vector<std::uint64_t> counts(n_features);
    for (std::size_t f = 0; f < n_features; ++f) {
        counts[f] = offsets[f + 1] - offsets[f];
    }
    std::atomic<std::size_t> lowest{n_features};
    parallel_for(codes.rows, validation_grain, [&](std::size_t begin, std::size_t end) {
        std::size_t local = lowest.load(std::memory_order_relaxed);
        if (codes.col_stride == 1) {
            local = std::min(local, first_bad_contiguous(codes, counts, begin, end));
        } else {
            for (std::size_t row = begin; row < end; ++row) {
                for (std::size_t f = 0; f < local; ++f) {
                    if (codes(row, f) >= counts[f]) {
                        local = f;
                        break;
                    }
                }
            }
        }
        std::size_t seen = lowest.load(std::memory_order_relaxed);
        while (local < seen && !lowest.compare_exchange_weak(seen, local)) {
        }
    });
    return lowest.load();
}

}  // namespace

Status validate_encoded_data(const MatrixView<std::uint32_t>& codes, std::size_t n_targets,
                             std::span<const float> cutoff_values,
                             std::span<const std::uint64_t> cutoff_offsets) {
    if (codes.rows == 0) {
        return fail("training data must contain at least one row");
    }
    if (codes.rows > 0xFFFFFFFFu) {
        return fail("training data cannot exceed 2^32-1 rows");
    }
    if (n_targets != codes.rows) {
        return fail("X has " + std::to_string(codes.rows) + " rows but y has " +
                    std::to_string(n_targets) + " values");
    }
    if (!valid_offsets(codes.cols, cutoff_values.size(), cutoff_offsets)) {
        return fail("invalid native cutoff offsets");
    }
    for (const float value : cutoff_values) {
        if (!std::isfinite(value)) {
            return fail("native cutoff values must all be finite");
        }
    }
    const std::size_t bad = first_feature_out_of_range(codes, cutoff_offsets);
    if (bad < codes.cols) {
        return fail("encoded feature " + std::to_string(bad) +
                    " contains a value outside its cutoff mapping");
    }
    return {};
}

Status check_exact_features(std::size_t n_features, std::span<const bool> exact_features) {
    if (!exact_features.empty() && exact_features.size() != n_features) {
        return fail("expected " + std::to_string(n_features) + " exact feature flags, got " +
                    std::to_string(exact_features.size()));
    }
    return {};
}

Result<std::vector<FeatureGroup>> group_features(std::size_t n_features,
                                                 std::span<const std::uint64_t> feature_group_ids) {
    if (feature_group_ids.size() != n_features) {
        return fail("expected " + std::to_string(n_features) + " feature group ids, got " +
                    std::to_string(feature_group_ids.size()));
    }
    std::vector<FeatureGroup> groups;
    std::unordered_map<std::uint64_t, std::size_t> group_of_id;
    for (std::size_t f = 0; f < n_features; ++f) {
        const auto [slot, inserted] = group_of_id.try_emplace(feature_group_ids[f], groups.size());
        if (inserted) {
            groups.emplace_back();
        }
        groups[slot->second].features.push_back(f);
    }
    return groups;
}

Status validate_prediction_data(const MatrixView<float>& values, std::size_t n_features) {
    if (values.cols != n_features) {
        return fail("expected " + std::to_string(n_features) + " features, got " +
                    std::to_string(values.cols));
    }
    // Contiguous runs of values are tested without an early exit, so that the test vectorises:
    // the whole block of rows of a C-order matrix, each row of a matrix whose rows are
    // contiguous, each column's block of an F-order one; any other layout value by value.
    const std::ptrdiff_t cols = static_cast<std::ptrdiff_t>(values.cols);
    std::atomic<bool> all_finite{true};
    parallel_for(values.rows, validation_grain, [&](std::size_t begin, std::size_t end) {
        const auto first = static_cast<std::ptrdiff_t>(begin);
        const auto rows = static_cast<std::ptrdiff_t>(end - begin);
        bool finite = true;
        if (values.row_major()) {
            finite = finite_run(values.data + first * cols, rows * cols);
        } else if (values.col_stride == 1) {
            for (std::ptrdiff_t r = 0; r < rows && finite; ++r) {
                finite = finite_run(values.data + (first + r) * values.row_stride, cols);
            }
        } else if (values.row_stride == 1) {
            for (std::ptrdiff_t f = 0; f < cols && finite; ++f) {
                finite = finite_run(values.data + f * values.col_stride + first, rows);
            }
        } else {
            for (std::size_t row = begin; row < end && finite; ++row) {
                for (std::size_t f = 0; f < values.cols; ++f) {
                    finite &= std::isfinite(values(row, f));
                }
            }
        }
        if (!finite) {
            all_finite.store(false, std::memory_order_relaxed);
        }
    });
    if (!all_finite.load()) {
        return fail("features must all be finite");
    }
    return {};
}

}  // namespace velmoraine
