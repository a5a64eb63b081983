#include "ensemble/oob_merge.h"

#include <algorithm>
#include <limits>

namespace velmoraine {

namespace {

float weighted(float prediction, std::uint32_t count) {
    return count != 0 ? prediction * static_cast<float>(count) : 0.0f;
}

}  // namespace

Result<std::optional<MergedOob>> combined_oob(const std::optional<OobView>& x,
                                              const std::optional<OobView>& y,
                                              std::size_t outputs) {
    if (!x && !y) {
        return std::optional<MergedOob>{};
    }
    if (!x || !y) {
        return fail("forests have incompatible OOB results");
    }
    const std::size_t per_row = outputs == 0 ? 1 : outputs;
    const std::size_t rows =
        std::min({x->counts.size(), y->counts.size(), x->prediction.size() / per_row,
                  y->prediction.size() / per_row});
    MergedOob merged;
    merged.counts.resize(rows);
    merged.prediction.resize(rows * outputs);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint32_t cx = x->counts[i];
        const std::uint32_t cy = y->counts[i];
        const std::uint64_t total = std::uint64_t{cx} + cy;
        merged.counts[i] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
        for (std::size_t o = 0; o < outputs; ++o) {
            const std::size_t at = i * outputs + o;
            merged.prediction[at] =
                total == 0 ? std::numeric_limits<float>::quiet_NaN()
                           : (weighted(x->prediction[at], cx) + weighted(y->prediction[at], cy)) /
                                 static_cast<float>(total);
        }
    }
    return std::optional<MergedOob>{std::move(merged)};
}

}  // namespace velmoraine
