#include "preprocessing/training_codes.h"

#include <algorithm>
#include <atomic>

#include <arrow/api.h>

#include "common/parallel.h"

namespace velmoraine {
namespace {

// Rows transformed at a time, so that the native values of a large batch are never all held
// next to its codes.
constexpr std::int64_t slice_rows = 65536;
constexpr std::size_t row_grain = 4096;

// Block of cutoffs behind one entry of a feature's coarse index.
constexpr std::size_t block = 32;
// Features with more cutoffs than this are searched through a coarse index first.
constexpr std::size_t indexed_from = 4096;

// One feature's cutoffs after the first, and every block-th of them: a search in the small
// coarse list, which stays in cache, then in one block, instead of a search of the whole list
// (a numeric column of a large sample has as many cutoffs as distinct values, and most steps
// of a plain binary search over millions of them miss the cache).
struct FeatureSearch {
    std::span<const float> rest;
    std::vector<float> coarse;

    explicit FeatureSearch(std::span<const float> cutoffs) : rest(cutoffs.subspan(1)) {
        if (rest.size() > indexed_from) {
            for (std::size_t i = 0; i < rest.size(); i += block) {
                coarse.push_back(rest[i]);
            }
        }
    }

    [[nodiscard]] std::uint32_t code(float value) const {
        if (coarse.empty()) {
            return static_cast<std::uint32_t>(std::ranges::lower_bound(rest, value) - rest.begin());
        }
        // coarse[j - 1] < value <= coarse[j]: the code lies in ((j - 1) * block, j * block].
        const std::size_t j =
            static_cast<std::size_t>(std::ranges::lower_bound(coarse, value) - coarse.begin());
        if (j == 0) {
            return 0;
        }
        const std::size_t low = (j - 1) * block + 1;
        const std::size_t high = std::min(j * block, rest.size());
        const auto found =
            std::lower_bound(rest.begin() + static_cast<std::ptrdiff_t>(low),
                             rest.begin() + static_cast<std::ptrdiff_t>(high), value);
        return static_cast<std::uint32_t>(found - rest.begin());
    }
};

// Writes the codes of `values` (rows by features) into `out`, row-major, and clears the
// `exact` flag of a feature with a value that differs from its code's level. Each range of
// rows is placed one feature at a time, so that the feature's coarse index stays in cache.
// The last code's level is no cutoff and is never an equality split's: any value may take it.
void place(std::span<const FeatureSearch> features, const FloatMatrix& values,
           std::span<std::uint32_t> out, std::span<std::uint8_t> exact) {
    const std::size_t cols = values.cols;
    parallel_for(values.rows, row_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t f = 0; f < cols; ++f) {
            const FeatureSearch& search = features[f];
            bool matches = true;
            for (std::size_t r = begin; r < end; ++r) {
                const float value = values.values[r * cols + f];
                const std::uint32_t code = search.code(value);
                out[r * cols + f] = code;
                matches = matches && (code == search.rest.size() || search.rest[code] == value);
            }
            if (!matches) {
                std::atomic_ref<std::uint8_t>(exact[f]).store(0, std::memory_order_relaxed);
            }
        }
    });
}

}  // namespace

std::uint32_t code_of(float value, std::span<const float> cutoffs) {
    return FeatureSearch(cutoffs).code(value);
}

Result<CodeMatrix> training_codes(const Encoder& encoder, const arrow::RecordBatch& batch,
                                  std::span<const SavedValue> markers, RowNumbers row_numbers) {
    CodeMatrix result;
    result.cols = encoder.encoded_to_raw.size();
    result.exact.assign(result.cols, 1);
    result.rows = static_cast<std::size_t>(batch.num_rows());
    if (result.rows == 0) {
        // Transform refuses an empty batch (a partition may be one); its columns still count.
        if (batch.schema()->field_names() != encoder.input_names) {
            return fail("batch columns must match the encoder's input columns");
        }
        return result;
    }
    std::vector<FeatureSearch> features;
    const std::span<const float> cutoffs(encoder.cutoff_values);
    for (std::size_t f = 0; f < result.cols; ++f) {
        const std::uint64_t first = encoder.cutoff_offsets[f];
        features.emplace_back(cutoffs.subspan(first, encoder.cutoff_offsets[f + 1] - first));
    }
    result.codes.resize(result.rows * result.cols);
    const std::span<std::uint32_t> codes(result.codes);
    for (std::int64_t start = 0; start < batch.num_rows(); start += slice_rows) {
        const std::shared_ptr<arrow::RecordBatch> slice = batch.Slice(start, slice_rows);
        const std::size_t at = static_cast<std::size_t>(start);
        VLM_ASSIGN_OR_RETURN(const FloatMatrix values,
                             encoder.transform_arrow(*slice, markers, row_numbers.from(at)));
        place(features, values, codes.subspan(at * result.cols, values.rows * result.cols),
              result.exact);
    }
    return result;
}

}  // namespace velmoraine
