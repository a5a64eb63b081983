#include "python/classifier_forest.h"

#include "classification/class_explain.h"
#include "classification/class_queries.h"
#include "classification/classifier_fit.h"
#include "file/from_batch.h"
#include "python/batch_config.h"
#include "python/fit_progress.h"
#include "python/py_ref.h"

namespace velmoraine::python {
namespace {

const ClassifierForest& forest_of(PyObject* self) {
    return native_of<ClassifierForest>(self);
}

// The training arrays of both fits, type-checked; layouts are checked by `borrow`, after the
// settings. Labels may have any stride: strided labels are gathered into `gathered`.
// Checks that `object` is a 1-D uint32 array of any stride, keeping it for `TrainingArgs`.
struct LabelArg {
    PyObject* object = nullptr;
};

[[nodiscard]] bool convert(PyObject* object, LabelArg& out) {
    if (checked_array(object, NPY_UINT32, "uint32", 1) == nullptr) {
        return false;
    }
    out.object = object;
    return true;
}

struct TrainingArgs {
    MatrixArg<std::uint32_t> x;
    LabelArg y;
    std::uint64_t n_classes = 0;
    VectorArg<float> cutoff_values;
    VectorArg<std::uint64_t> cutoff_offsets;
    VectorArg<std::uint64_t> feature_group_ids;
    std::optional<VectorArg<bool>> exact_features;  // absent: every feature's codes exact
    std::vector<std::uint32_t> gathered;

    [[nodiscard]] bool borrow(ClassData& data, std::span<const std::uint64_t>& ids) {
        data.codes = x;
        data.n_classes = n_classes;
        return borrow_labels(data.labels) && cutoff_values.borrow(data.cutoff_values) &&
               cutoff_offsets.borrow(data.cutoff_offsets) && feature_group_ids.borrow(ids) &&
               (!exact_features || exact_features->borrow(data.exact_features));
    }

    [[nodiscard]] bool borrow_labels(std::span<const std::uint32_t>& labels) {
        auto* array = reinterpret_cast<PyArrayObject*>(y.object);
        if (!PyArray_ISALIGNED(array)) {
            PyErr_SetString(PyExc_TypeError, "The given array is misaligned.");
            return false;
        }
        const auto* data = static_cast<const char*>(PyArray_DATA(array));
        const npy_intp length = PyArray_DIMS(array)[0];
        const npy_intp stride = PyArray_STRIDES(array)[0];
        if (length <= 1 || stride == static_cast<npy_intp>(sizeof(std::uint32_t))) {
            labels = {reinterpret_cast<const std::uint32_t*>(data),
                      static_cast<std::size_t>(length)};
            return true;
        }
        gathered.resize(static_cast<std::size_t>(length));
        for (npy_intp i = 0; i < length; ++i) {
            gathered[static_cast<std::size_t>(i)] =
                *reinterpret_cast<const std::uint32_t*>(data + i * stride);
        }
        labels = gathered;
        return true;
    }
};

PyObject* fit(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"fit",
                                     {"x",
                                      "y",
                                      "n_classes",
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
                                      "class_weight_power",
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
                                     21};
    BoundArgs bound;
    TrainingArgs arrays;
    Config config;
    std::uint8_t kind = 0;
    float fraction = 0.0f;
    std::optional<VectorArg<std::uint64_t>> tracking_arg;
    FitProgressArg progress;
    std::optional<VectorArg<double>> weight_arg;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(arrays.x, arrays.y, arrays.n_classes, arrays.cutoff_values,
                        arrays.cutoff_offsets, arrays.feature_group_ids, config.n_trees,
                        config.min_node_size, config.bootstrap_fraction, config.bootstrap_max,
                        config.sample_rows, config.replacement, config.max_node_samples,
                        config.class_weight_power, config.cutoff_divisor, config.seed, config.oob,
                        config.random_splitter, kind, fraction, tracking_arg, progress,
                        config.max_depth, weight_arg, config.first_tree, arrays.exact_features) ||
        !max_features_from_kind(kind, fraction, config.max_features)) {
        return nullptr;
    }
    config.split_prior_rows = 0.0f;
    ClassData data;
    std::span<const std::uint64_t> group_ids;
    std::optional<std::span<const std::uint64_t>> tracking;
    return guarded([&]() -> PyObject* {
        if (!arrays.borrow(data, group_ids) ||
            (tracking_arg && !tracking_arg->borrow(tracking.emplace())) ||
            (weight_arg && !weight_arg->borrow(data.sample_weight.emplace()))) {
            return nullptr;
        }
        std::optional<Result<ClassifierForest>> call =
            fit_interruptibly(progress, config.n_trees, [&](ProgressCount* trees_done) {
                return fit_classifier(data, group_ids, config, tracking, trees_done);
            });
        if (!call) {
            return nullptr;
        }
        Result<ClassifierForest>& fitted = *call;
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
        {"x", "y", "n_classes", "cutoff_values", "cutoff_offsets", "feature_group_ids", "configs",
         "oob_rows", "progress", "exact_features"},
        8};
    BoundArgs bound;
    TrainingArgs arrays;
    BatchConfigs batch;
    std::optional<std::uint64_t> oob_rows;
    FitProgressArg progress;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(arrays.x, arrays.y, arrays.n_classes, arrays.cutoff_values,
                        arrays.cutoff_offsets, arrays.feature_group_ids, batch, oob_rows, progress,
                        arrays.exact_features) ||
        !build_max_features(batch)) {
        return nullptr;
    }
    ClassData data;
    std::span<const std::uint64_t> group_ids;
    return guarded([&]() -> PyObject* {
        if (!arrays.borrow(data, group_ids)) {
            return nullptr;
        }
        std::optional<Result<std::vector<ClassifierForest>>> call = fit_interruptibly(
            progress, trees_in_all(batch.configs), [&](ProgressCount* trees_done) {
                return fit_classifier_batch(data, group_ids, batch.configs, oob_rows, trees_done);
            });
        if (!call) {
            return nullptr;
        }
        Result<std::vector<ClassifierForest>>& fitted = *call;
        if (!fitted) {
            return raise_forest_error(fitted.error());
        }
        return wrap_all(reinterpret_cast<PyTypeObject*>(type), std::move(*fitted));
    });
}

PyObject* combined_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    PyObject* other = other_instance(self, args, nargs, kwnames, "ClassifierForest");
    if (other == nullptr) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        Result<ClassifierForest> merged = combined(forest_of(self), forest_of(other));
        if (!merged) {
            return raise_forest_error(merged.error());
        }
        return wrap(Py_TYPE(self), std::move(*merged));
    });
}

PyObject* predict_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const Signature signature{"predict", {"x"}, 1};
    return run_query<ClassifierForest>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const MatrixView<float>& x) {
            return predict(forest, x);
        },
        [](std::vector<std::uint32_t>&& labels, std::size_t) {
            return owning_vector(std::move(labels));
        });
}

PyObject* predict_proba_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const Signature signature{"predict_proba", {"x"}, 1};
    const std::size_t n_classes = forest_of(self).n_classes;
    return run_query<ClassifierForest>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const MatrixView<float>& x) {
            return predict_proba(forest, x);
        },
        [n_classes](std::vector<float>&& probabilities, std::size_t rows) {
            return owning_matrix(std::move(probabilities), rows, n_classes);
        });
}

PyObject* apply_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"apply", {"x"}, 1};
    const std::size_t n_trees = forest_of(self).trees.size();
    return run_query<ClassifierForest>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const MatrixView<float>& x) { return apply(forest, x); },
        [n_trees](std::vector<std::uint32_t>&& leaves, std::size_t rows) {
            return owning_matrix(std::move(leaves), rows, n_trees);
        });
}

// `values` of rows x middle x n_classes floats as a 3-D array: the owning 2-D array reshaped.
PyObject* owning_cube(std::vector<float>&& values, std::size_t rows, std::size_t middle,
                      std::size_t n_classes) {
    PyRef flat(owning_matrix(std::move(values), rows, middle * n_classes));
    if (!flat) {
        return nullptr;
    }
    return PyObject_CallMethod(flat.get(), "reshape", "(nnn)", static_cast<Py_ssize_t>(rows),
                               static_cast<Py_ssize_t>(middle), static_cast<Py_ssize_t>(n_classes));
}

PyObject* predict_trees_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const Signature signature{"predict_trees", {"x"}, 1};
    const ClassifierForest& forest = forest_of(self);
    const std::size_t n_trees = forest.trees.size();
    const std::size_t n_classes = forest.n_classes;
    return run_query<ClassifierForest>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const MatrixView<float>& x) {
            return predict_trees(forest, x);
        },
        [n_trees, n_classes](std::vector<float>&& values, std::size_t rows) {
            return owning_cube(std::move(values), rows, n_trees, n_classes);
        });
}

PyObject* explain_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const Signature signature{"explain", {"x"}, 1};
    const ClassifierForest& forest = forest_of(self);
    const std::size_t n_features = forest.n_features;
    const std::size_t n_classes = forest.n_classes;
    return run_query<ClassifierForest>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const MatrixView<float>& x) {
            return explain(forest, x);
        },
        [n_features, n_classes](ClassExplanation&& explanation, std::size_t rows) -> PyObject* {
            PyRef probabilities(
                owning_matrix(std::move(explanation.probabilities), rows, n_classes));
            PyRef bias(owning_vector(std::move(explanation.bias)));
            PyRef contributions(
                owning_cube(std::move(explanation.contributions), rows, n_features, n_classes));
            if (!probabilities || !bias || !contributions) {
                return nullptr;
            }
            return PyTuple_Pack(3, probabilities.get(), bias.get(), contributions.get());
        });
}

// predict_proba_encoded and predict_proba_encoded_matrix: a record batch or a float matrix.
template <class Input>
PyObject* predict_proba_encoded_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames, const Signature& signature) {
    const std::size_t n_classes = forest_of(self).n_classes;
    return run_encoded_query<ClassifierForest, Input>(
        self, args, nargs, kwnames, signature,
        [](const ClassifierForest& forest, const Encoder& encoder, const auto& input,
           std::span<const SavedValue> markers) {
            return predict_proba_encoded(forest, encoder, input, markers);
        },
        [n_classes](std::vector<float>&& probabilities, std::size_t rows) {
            return owning_matrix(std::move(probabilities), rows, n_classes);
        });
}

PyObject* predict_proba_encoded_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    static const Signature signature{"predict_proba_encoded", {"encoder", "batch", "markers"}, 3};
    return predict_proba_encoded_of<ImportedBatch>(self, args, nargs, kwnames, signature);
}

PyObject* predict_proba_encoded_matrix_method(PyObject* self, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{
        "predict_proba_encoded_matrix", {"encoder", "matrix", "markers"}, 3};
    return predict_proba_encoded_of<NumberMatrixArg>(self, args, nargs, kwnames, signature);
}

PyObject* get_feature_importances(PyObject* self, void*) {
    return guarded(
        [&] { return owning_vector(std::vector<float>(forest_of(self).feature_importances)); });
}

PyObject* get_n_trees(PyObject* self, void*) {
    return to_python(static_cast<std::uint64_t>(forest_of(self).trees.size()));
}

PyObject* get_tree_structures(PyObject* self, void*) {
    return guarded([&] { return structures_to_list(tree_structures(forest_of(self))); });
}

PyObject* get_prediction_trees_per_batch(PyObject* self, void*) {
    return to_python(static_cast<std::uint64_t>(prediction_trees_per_batch(forest_of(self))));
}

PyObject* get_oob_decision_function(PyObject* self, void*) {
    const ClassifierForest& forest = forest_of(self);
    if (!forest.oob) {
        Py_RETURN_NONE;
    }
    return guarded([&] {
        return owning_matrix(std::vector<float>(forest.oob->decision_function),
                             forest.oob->indices.size(), forest.n_classes);
    });
}

PyObject* get_oob_counts(PyObject* self, void*) {
    const auto& oob = forest_of(self).oob;
    if (!oob) {
        Py_RETURN_NONE;
    }
    return guarded([&] { return owning_vector(std::vector<std::uint32_t>(oob->counts)); });
}

PyObject* get_oob_indices(PyObject* self, void*) {
    const auto& oob = forest_of(self).oob;
    if (!oob) {
        Py_RETURN_NONE;
    }
    return guarded([&] { return owning_vector(std::vector<std::uint64_t>(oob->indices)); });
}

PyMethodDef methods[] = {
    class_method("fit", fit,
                 VLM_TEXT_SIGNATURE("fit(x, y, n_classes, cutoff_values, cutoff_offsets, "
                                    "feature_group_ids, n_trees, min_node_size, "
                                    "bootstrap_fraction, bootstrap_max, sample_rows, "
                                    "replacement, max_node_samples, class_weight_power, "
                                    "cutoff_divisor, seed, oob, random_splitter, "
                                    "max_features_kind, max_features_value, tracking_indices, "
                                    "progress=None, max_depth=None, sample_weight=None, "
                                    "first_tree=0, exact_features=None)")),
    fast_method("combined", combined_method, VLM_TEXT_SIGNATURE("combined($self, other)")),
    class_method("fit_batch", fit_batch_method,
                 VLM_TEXT_SIGNATURE("fit_batch(x, y, n_classes, cutoff_values, cutoff_offsets, "
                                    "feature_group_ids, configs, oob_rows, progress=None, "
                                    "exact_features=None)")),
    fast_method("predict", predict_method, VLM_TEXT_SIGNATURE("predict($self, x)")),
    fast_method("predict_encoded", predict_encoded_method<ClassifierForest, ImportedBatch>,
                VLM_TEXT_SIGNATURE("predict_encoded($self, encoder, batch, markers)")),
    fast_method("predict_proba", predict_proba_method,
                VLM_TEXT_SIGNATURE("predict_proba($self, x)")),
    fast_method("predict_proba_encoded", predict_proba_encoded_method,
                VLM_TEXT_SIGNATURE("predict_proba_encoded($self, encoder, batch, markers)")),
    fast_method("predict_encoded_matrix", predict_encoded_method<ClassifierForest, NumberMatrixArg>,
                VLM_TEXT_SIGNATURE("predict_encoded_matrix($self, encoder, matrix, markers)")),
    fast_method(
        "predict_proba_encoded_matrix", predict_proba_encoded_matrix_method,
        VLM_TEXT_SIGNATURE("predict_proba_encoded_matrix($self, encoder, matrix, markers)")),
    fast_method("apply", apply_method, VLM_TEXT_SIGNATURE("apply($self, x)")),
    fast_method("predict_trees", predict_trees_method,
                VLM_TEXT_SIGNATURE("predict_trees($self, x)")),
    fast_method("explain", explain_method, VLM_TEXT_SIGNATURE("explain($self, x)")),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"feature_importances", get_feature_importances, nullptr, nullptr, nullptr},
    {"n_trees", get_n_trees, nullptr, nullptr, nullptr},
    {"tree_structures", get_tree_structures, nullptr, nullptr, nullptr},
    {"prediction_trees_per_batch", get_prediction_trees_per_batch, nullptr, nullptr, nullptr},
    {"oob_decision_function", get_oob_decision_function, nullptr, nullptr, nullptr},
    {"oob_counts", get_oob_counts, nullptr, nullptr, nullptr},
    {"oob_indices", get_oob_indices, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<ClassifierForest>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

}  // namespace

PyType_Spec classifier_forest_spec = {
    "velmoraine._core.ClassifierForest",
    sizeof(PyClassifierForest),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace velmoraine::python
