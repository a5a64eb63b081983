// Merging the out-of-bag results of two forests fitted on the same evaluation rows.
//
// Per evaluation row with counts cx and cy, each output becomes
//   (px * cx if cx != 0 else 0) + (py * cy if cy != 0 else 0), divided by cx + cy,
// or NaN when both counts are 0. Example: counts 2 and 0 with predictions 1.5 and NaN give
// 1.5: a NaN whose count is 0 never spreads into the merged value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

namespace velmoraine {

// One forest's out-of-bag predictions (`outputs` per row) and counts, borrowed.
struct OobView {
    std::span<const float> prediction;
    std::span<const std::uint32_t> counts;
};

struct MergedOob {
    std::vector<float> prediction;
    std::vector<std::uint32_t> counts;
};

// Nothing when neither has results, an error when only one has, else the count-weighted
// merge over the shorter length (counts added, saturating at 2^32-1).
[[nodiscard]] Result<std::optional<MergedOob>> combined_oob(const std::optional<OobView>& x,
                                                            const std::optional<OobView>& y,
                                                            std::size_t outputs);

}  // namespace velmoraine
