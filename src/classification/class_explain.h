// Per-feature explanation of a classifier forest's class probabilities.
#pragma once

#include <vector>

#include "classification/classifier_forest.h"
#include "common/error.h"
#include "common/matrix.h"

namespace velmoraine {

// Each row's class probabilities split into the forest's mean root distribution and one share
// per feature and class.
struct ClassExplanation {
    std::vector<float> probabilities;  // n_rows x n_classes, exactly predict_proba's
    std::vector<float> bias;           // n_classes: mean of the trees' root distributions
    std::vector<float> contributions;  // n_rows x n_features x n_classes, row-major
};

// Probabilities, bias and contributions, with a row's probability of class c = bias[c] + the
// sum over features of its contributions to c, up to rounding.
[[nodiscard]] Result<ClassExplanation> explain(const ClassifierForest& forest,
                                               const MatrixView<float>& values);

}  // namespace velmoraine
