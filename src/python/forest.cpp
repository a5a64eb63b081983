#include "python/forest.h"

#include "file/from_batch.h"
#include "forest/queries.h"
#include "forest/regression_fit.h"
#include "python/args.h"
#include "python/batch_config.h"
#include "python/call.h"
#include "python/fit_progress.h"
#include "python/py_ref.h"

namespace velmoraine::python {
namespace {

const Forest& forest_of(PyObject* self) {
    return native_of<Forest>(self);
}

// The training arrays shared by `fit` and `fit_batch`, type-checked but not yet borrowed.
struct TrainingArgs {
    MatrixArg<std::uint32_t> x;
    VectorArg<float> y;
    VectorArg<float> cutoff_values;
    VectorArg<std::uint64_t> cutoff_offsets;
    VectorArg<std::uint64_t> feature_group_ids;
    std::optional<VectorArg<bool>> exact_features;  // absent: every feature's codes exact

    [[nodiscard]] bool borrow(EncodedData& data, std::span<const std::uint64_t>& ids) const {
        data.codes = x;
        return y.borrow(data.targets) && cutoff_values.borrow(data.cutoff_values) &&
               cutoff_offsets.borrow(data.cutoff_offsets) && feature_group_ids.borrow(ids) &&
               (!exact_features || exact_features->borrow(data.exact_features));
    }
};

PyObject* fit(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"fit",
                                     {"x",
                                      "y",
                                      "cutoff_values",
                                      "cutoff_offsets",
                                      "feature_group_ids",
                                      "n_trees",
                                      "min_node_size",
                                      "bootstrap_fraction",
                                      "bootstrap_max",
                                      "sample_rows",
                                      "replacement",
                                      "max_node_samples",
                                      "split_prior_rows",
                                      "cutoff_divisor",
                                      "seed",
                                      "oob",
                                      "random_splitter",
                                      "max_features_kind",
                                      "max_features_value",
                                      "tracking_indices",
                                      "progress",
                                      "max_depth",
                                      "sample_weight",
                                      "first_tree",
                                      "exact_features"},
                                     20};
    BoundArgs bound;
    TrainingArgs arrays;
    Config config;
    std::uint8_t kind = 0;
    float fraction = 0.0f;
    std::optional<VectorArg<std::uint64_t>> tracking_arg;
    FitProgressArg progress;
    std::optional<VectorArg<double>> weight_arg;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(arrays.x, arrays.y, arrays.cutoff_values, arrays.cutoff_offsets,
                        arrays.feature_group_ids, config.n_trees, config.min_node_size,
                        config.bootstrap_fraction, config.bootstrap_max, config.sample_rows,
                        config.replacement, config.max_node_samples, config.split_prior_rows,
                        config.cutoff_divisor, config.seed, config.oob, config.random_splitter,
                        kind, fraction, tracking_arg, progress, config.max_depth, weight_arg,
                        config.first_tree, arrays.exact_features) ||
        !max_features_from_kind(kind, fraction, config.max_features)) {
        return nullptr;
    }
    config.class_weight_power = 0.0f;
    EncodedData data;
    std::span<const std::uint64_t> group_ids;
    std::optional<std::span<const std::uint64_t>> tracking;
    if (!arrays.borrow(data, group_ids) ||
        (tracking_arg && !tracking_arg->borrow(tracking.emplace())) ||
        (weight_arg && !weight_arg->borrow(data.sample_weight.emplace()))) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::optional<Result<Forest>> call =
            fit_interruptibly(progress, config.n_trees, [&](ProgressCount* trees_done) {
                return fit_regression(data, group_ids, config, tracking, trees_done);
            });
        if (!call) {
            return nullptr;
        }
        Result<Forest>& fitted = *call;
        if (!fitted) {
            return raise_forest_error(fitted.error());
        }
        return wrap(reinterpret_cast<PyTypeObject*>(type), std::move(*fitted));
    });
}

PyObject* fit_batch_method(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const Signature signature{
        "fit_batch",
        {"x", "y", "cutoff_values", "cutoff_offsets", "feature_group_ids", "configs", "oob_rows",
         "progress", "exact_features"},
        7};
    BoundArgs bound;
    TrainingArgs arrays;
    BatchConfigs batch;
    std::optional<std::uint64_t> oob_rows;
    FitProgressArg progress;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(arrays.x, arrays.y, arrays.cutoff_values, arrays.cutoff_offsets,
                        arrays.feature_group_ids, batch, oob_rows, progress,
                        arrays.exact_features) ||
        !build_max_features(batch)) {
        return nullptr;
    }
    EncodedData data;
    std::span<const std::uint64_t> group_ids;
    if (!arrays.borrow(data, group_ids)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::optional<Result<std::vector<Forest>>> call = fit_interruptibly(
            progress, trees_in_all(batch.configs), [&](ProgressCount* trees_done) {
                return fit_regression_batch(data, group_ids, batch.configs, oob_rows, trees_done);
            });
        if (!call) {
            return nullptr;
        }
        Result<std::vector<Forest>>& fitted = *call;
        if (!fitted) {
            return raise_forest_error(fitted.error());
        }
        return wrap_all(reinterpret_cast<PyTypeObject*>(type), std::move(*fitted));
    });
}

PyObject* predict_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const Signature signature{"predict", {"x"}, 1};
    return run_query<Forest>(
        self, args, nargs, kwnames, signature, predict,
        [](std::vector<float>&& values, std::size_t) { return owning_vector(std::move(values)); });
}

PyObject* predict_trees_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const Signature signature{"predict_trees", {"x"}, 1};
    const std::size_t n_trees = forest_of(self).trees.size();
    return run_query<Forest>(self, args, nargs, kwnames, signature, predict_trees,
                             [n_trees](std::vector<float>&& values, std::size_t rows) {
                                 return owning_matrix(std::move(values), rows, n_trees);
                             });
}

PyObject* apply_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"apply", {"x"}, 1};
    const std::size_t n_trees = forest_of(self).trees.size();
    return run_query<Forest>(
        self, args, nargs, kwnames, signature,
        [](const Forest& forest, const MatrixView<float>& x) { return apply(forest, x); },
        [n_trees](std::vector<std::uint32_t>&& leaves, std::size_t rows) {
            return owning_matrix(std::move(leaves), rows, n_trees);
        });
}

PyObject* explain_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const Signature signature{"explain", {"x"}, 1};
    const std::size_t n_features = forest_of(self).n_features;
    return run_query<Forest>(
        self, args, nargs, kwnames, signature, explain,
        [n_features](Explanation&& explanation, std::size_t rows) -> PyObject* {
            PyRef predictions(owning_vector(std::move(explanation.predictions)));
            PyRef contributions(
                owning_matrix(std::move(explanation.contributions), rows, n_features));
            if (!predictions || !contributions) {
                return nullptr;
            }
            return Py_BuildValue("(OdO)", predictions.get(), static_cast<double>(explanation.bias),
                                 contributions.get());
        });
}

PyObject* combined_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    PyObject* other = other_instance(self, args, nargs, kwnames, "Forest");
    if (other == nullptr) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        Result<Forest> merged = combined(forest_of(self), forest_of(other));
        if (!merged) {
            return raise_forest_error(merged.error());
        }
        return wrap(Py_TYPE(self), std::move(*merged));
    });
}

PyObject* get_n_trees(PyObject* self, void*) {
    return to_python(static_cast<std::uint64_t>(forest_of(self).trees.size()));
}

PyObject* get_n_features(PyObject* self, void*) {
    return to_python(static_cast<std::uint64_t>(forest_of(self).n_features));
}

PyObject* get_feature_importances(PyObject* self, void*) {
    return guarded(
        [&] { return owning_vector(std::vector<float>(forest_of(self).feature_importances)); });
}

PyObject* get_oob_prediction(PyObject* self, void*) {
    const auto& oob = forest_of(self).oob;
    if (!oob) {
        Py_RETURN_NONE;
    }
    return guarded([&] { return owning_vector(std::vector<float>(oob->prediction)); });
}

PyObject* get_tree_structures(PyObject* self, void*) {
    return guarded([&] { return structures_to_list(tree_structures(forest_of(self))); });
}

PyObject* get_split_counts_by_depth(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const auto counts = split_counts_by_depth(forest_of(self));
        PyRef features(PyList_New(static_cast<Py_ssize_t>(counts.size())));
        if (!features) {
            return nullptr;
        }
        for (std::size_t f = 0; f < counts.size(); ++f) {
            PyObject* depths = PyList_New(static_cast<Py_ssize_t>(counts[f].size()));
            if (depths == nullptr) {
                return nullptr;
            }
            PyList_SET_ITEM(features.get(), static_cast<Py_ssize_t>(f), depths);
            for (std::size_t d = 0; d < counts[f].size(); ++d) {
                PyObject* pair =
                    Py_BuildValue("(KK)", static_cast<unsigned long long>(counts[f][d].splits),
                                  static_cast<unsigned long long>(counts[f][d].equality_splits));
                if (pair == nullptr) {
                    return nullptr;
                }
                PyList_SET_ITEM(depths, static_cast<Py_ssize_t>(d), pair);
            }
        }
        return features.release();
    });
}

PyMethodDef methods[] = {
    class_method("fit", fit,
                 VLM_TEXT_SIGNATURE("fit(x, y, cutoff_values, cutoff_offsets, feature_group_ids, "
                                    "n_trees, min_node_size, bootstrap_fraction, bootstrap_max, "
                                    "sample_rows, replacement, max_node_samples, "
                                    "split_prior_rows, cutoff_divisor, seed, oob, "
                                    "random_splitter, max_features_kind, max_features_value, "
                                    "tracking_indices, progress=None, max_depth=None, "
                                    "sample_weight=None, first_tree=0, exact_features=None)")),
    class_method("fit_batch", fit_batch_method,
                 VLM_TEXT_SIGNATURE("fit_batch(x, y, cutoff_values, cutoff_offsets, "
                                    "feature_group_ids, configs, oob_rows, progress=None, "
                                    "exact_features=None)")),
    fast_method("predict", predict_method, VLM_TEXT_SIGNATURE("predict($self, x)")),
    fast_method("predict_trees", predict_trees_method,
                VLM_TEXT_SIGNATURE("predict_trees($self, x)")),
    fast_method("explain", explain_method, VLM_TEXT_SIGNATURE("explain($self, x)")),
    fast_method("apply", apply_method, VLM_TEXT_SIGNATURE("apply($self, x)")),
    fast_method("combined", combined_method, VLM_TEXT_SIGNATURE("combined($self, other)")),
    fast_method("predict_encoded", predict_encoded_method<Forest, ImportedBatch>,
                VLM_TEXT_SIGNATURE("predict_encoded($self, encoder, batch, markers)")),
    fast_method("predict_encoded_matrix", predict_encoded_method<Forest, NumberMatrixArg>,
                VLM_TEXT_SIGNATURE("predict_encoded_matrix($self, encoder, matrix, markers)")),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"n_trees", get_n_trees, nullptr, nullptr, nullptr},
    {"n_features", get_n_features, nullptr, nullptr, nullptr},
    {"feature_importances", get_feature_importances, nullptr, nullptr, nullptr},
    {"oob_prediction", get_oob_prediction, nullptr, nullptr, nullptr},
    {"tree_structures", get_tree_structures, nullptr, nullptr, nullptr},
    {"split_counts_by_depth", get_split_counts_by_depth, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<Forest>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

}  // namespace

PyType_Spec forest_spec = {
    "velmoraine._core.Forest",
    sizeof(PyForest),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace velmoraine::python
