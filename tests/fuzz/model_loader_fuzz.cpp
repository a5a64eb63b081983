// Fuzz target for the model loader: whatever the bytes, SavedModel::from_bytes returns a
// model or a ForestError, within memory bounded by the input's size, and a model it returns
// is safe to traverse and encodes back to bytes that load again to the same bytes.
//
// Build and run (clang 19 for std::expected with libstdc++ 12; see CMakeLists.txt):
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-19 -DVELMORAINE_BUILD_FUZZ=ON \
//       -DVELMORAINE_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//       -DPython_EXECUTABLE=.venv/bin/python
//   cmake --build build/fuzz --target model_loader_fuzz model_seed_files
//   build/fuzz/model_loader_fuzz -max_total_time=120 -rss_limit_mb=2048 \
//       build/fuzz/corpus build/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "classification/class_tree.h"
#include "model/saved_model.h"
#include "tree/tree.h"

namespace {

using velmoraine::SavedModel;

void traverse(const velmoraine::saved::Regression& model) {
    const std::vector<float> zeros(model.forest.n_features, 0.0f);
    const auto row = velmoraine::row_major_view(zeros.data(), 1, zeros.size());
    for (const velmoraine::Tree& tree : model.forest.trees) {
        (void)velmoraine::tree_value(tree, row, 0);
    }
}

void traverse(const velmoraine::saved::Classification& model) {
    const std::vector<float> zeros(model.forest.n_features, 0.0f);
    const auto row = velmoraine::row_major_view(zeros.data(), 1, zeros.size());
    for (const velmoraine::ClassTree& tree : model.forest.trees) {
        const auto distribution = tree.distribution(velmoraine::class_leaf(tree, row, 0));
        volatile float last = distribution.back();
        (void)last;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto model = SavedModel::from_bytes(std::span(data, size));
    if (!model) {
        if (model.error().message.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    std::visit([](const auto& m) { traverse(m); }, model->model);
    const auto bytes = model->to_bytes();
    if (!bytes) {
        __builtin_trap();  // a loaded model must be savable
    }
    const auto again = SavedModel::from_bytes(*bytes);
    const auto again_bytes = again ? again->to_bytes() : bytes;
    if (!again || !again_bytes || *again_bytes != *bytes) {
        __builtin_trap();  // and its bytes must be a fixed point
    }
    return 0;
}
