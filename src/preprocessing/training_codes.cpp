#include "preprocessing/training_codes.h"

#include <algorithm>

#include <arrow/api.h>

#include "common/parallel.h"

namespace velmoraine {
namespace {

// Rows transformed at a time, so that the native values of a large batch are never all held
// next to its codes.
constexpr std::int64_t slice_rows = 65536;
constexpr std::size_t row_grain = 4096;

// Writes the codes of `values` (rows by features) into `out`, row-major.
void place(const Encoder& encoder, const FloatMatrix& values, std::span<std::uint32_t> out) {
    const std::size_t cols = values.cols;
    const std::vector<std::uint64_t>& offsets = encoder.cutoff_offsets;
    const std::span<const float> cutoffs(encoder.cutoff_values);
    parallel_for(values.rows, row_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t f = 0; f < cols; ++f) {
                const std::span<const float> own =
                    cutoffs.subspan(offsets[f], offsets[f + 1] - offsets[f]);
                out[r * cols + f] = code_of(values.values[r * cols + f], own);
            }
        }
    });
}

}  // namespace

std::uint32_t code_of(float value, std::span<const float> cutoffs) {
    const auto rest = cutoffs.subspan(1);
    return static_cast<std::uint32_t>(std::ranges::lower_bound(rest, value) - rest.begin());
}

Result<CodeMatrix> training_codes(const Encoder& encoder, const arrow::RecordBatch& batch,
                                  std::span<const SavedValue> markers, std::size_t first_row) {
    CodeMatrix result;
    result.cols = encoder.encoded_to_raw.size();
    result.rows = static_cast<std::size_t>(batch.num_rows());
    if (result.rows == 0) {
        // Transform refuses an empty batch (a partition may be one); its columns still count.
        if (batch.schema()->field_names() != encoder.input_names) {
            return fail("batch columns must match the encoder's input columns");
        }
        return result;
    }
    result.codes.resize(result.rows * result.cols);
    const std::span<std::uint32_t> codes(result.codes);
    for (std::int64_t start = 0; start < batch.num_rows(); start += slice_rows) {
        const std::shared_ptr<arrow::RecordBatch> slice = batch.Slice(start, slice_rows);
        const std::size_t at = static_cast<std::size_t>(start);
        VLM_ASSIGN_OR_RETURN(const FloatMatrix values,
                             encoder.transform_arrow(*slice, markers, first_row + at));
        place(encoder, values, codes.subspan(at * result.cols, values.rows * result.cols));
    }
    return result;
}

}  // namespace velmoraine
