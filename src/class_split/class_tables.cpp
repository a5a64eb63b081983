#include "class_split/class_tables.h"

#include <algorithm>
#include <numeric>

namespace velmoraine {

std::vector<double> class_weights(std::span<const std::uint64_t> class_counts, float power) {
    const double total = static_cast<double>(
        std::accumulate(class_counts.begin(), class_counts.end(), std::uint64_t{0}));
    std::vector<double> weights(class_counts.size(), 0.0);
    if (total == 0.0) {
        return weights;
    }
    const double p = static_cast<double>(power);
    double z = 0.0;
    for (std::size_t j = 0; j < class_counts.size(); ++j) {
        if (class_counts[j] > 0) {
            const double share = static_cast<double>(class_counts[j]) / total;
            weights[j] = std::pow(share, -p);
            z += weights[j] * share;
        }
    }
    for (double& weight : weights) {
        weight /= z;
    }
    return weights;
}

void build_class_tables(std::span<const std::uint64_t> class_counts, std::uint64_t sample_size,
                        float power, std::uint64_t max_node_samples, ClassTables& tables) {
    tables.n_classes = class_counts.size();
    tables.weights = class_weights(class_counts, power);
    tables.block = static_cast<std::size_t>(std::min(max_node_samples, sample_size)) + 1;
    tables.entropy.resize(tables.n_classes * tables.block);
    for (std::size_t j = 0; j < tables.n_classes; ++j) {
        double* terms = tables.entropy.data() + j * tables.block;
        const double weight = tables.weights[j];
        for (std::size_t l = 0; l < tables.block; ++l) {
            terms[l] = x_log_x(weight * static_cast<double>(l));
        }
    }
}

}  // namespace velmoraine
