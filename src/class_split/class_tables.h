// Per-tree class weights and entropy table of class split search.
//
// Weights: with n_j sample entries of class j out of N and power p,
//   raw_j = (n_j / N)^-p (0 for an absent class), Z = sum_j raw_j * n_j / N, w_j = raw_j / Z,
// so that sum_j w_j * n_j = N. Example: p = 1, 90 rows of class 0 and 10 of class 1 give raw
// weights 10/9 and 10, Z = 2, w = (5/9, 5): each class carries a weighted count of 50.
//
// Entropy table: T(j, l) = (w_j * l) * ln(w_j * l), 0 when w_j * l is 0, for l up to the
// largest count a window can hold, so that moving rows between the sides of a candidate is a
// few lookups and no logarithm.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmoraine {

// x ln x, taken as 0 for x = 0.
[[nodiscard]] inline double x_log_x(double x) {
    return x > 0.0 ? x * std::log(x) : 0.0;
}

struct ClassTables {
    std::size_t n_classes = 0;
    std::size_t block = 0;        // entries per class: the largest window count plus 1
    std::vector<double> weights;  // one per class
    std::vector<double> entropy;  // n_classes blocks of `block` entries

    // T(j, l) for l < block.
    [[nodiscard]] double term(std::size_t label, std::size_t count) const {
        return entropy[label * block + count];
    }
    [[nodiscard]] const double* block_of(std::size_t label) const {
        return entropy.data() + label * block;
    }
};

// Class weights from per-class counts of a sample (with multiplicity) and the power p.
[[nodiscard]] std::vector<double> class_weights(std::span<const std::uint64_t> class_counts,
                                                float power);

// Rebuilds `tables` (reusing its capacity) for a tree whose sample has `class_counts` and
// `sample_size` entries. A window never holds more than min(max_node_samples, sample_size)
// rows, which bounds the table.
void build_class_tables(std::span<const std::uint64_t> class_counts, std::uint64_t sample_size,
                        float power, std::uint64_t max_node_samples, ClassTables& tables);

}  // namespace velmoraine
