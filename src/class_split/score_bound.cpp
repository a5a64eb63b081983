#include "class_split/score_bound.h"

#include <cmath>

namespace velmoraine {

const std::array<double, 256> mantissa_logs = [] {
    std::array<double, 256> logs{};
    for (std::size_t k = 0; k < 256; ++k) {
        logs[k] = std::log1p(static_cast<double>(k) / 256.0);
    }
    return logs;
}();

}  // namespace velmoraine
