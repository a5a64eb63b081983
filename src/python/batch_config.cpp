#include "python/batch_config.h"

#include <string>

#include "python/convert.h"
#include "python/py_ref.h"

namespace velmoraine::python {
namespace {

// Converts the value of `key` into `out`; a value that does not convert raises TypeError
// naming the field, caused by the conversion error.
template <class T>
bool convert_field(PyObject* value, const char* key, T& out) {
    if (convert(value, out)) {
        return true;
    }
    PyObject* type = nullptr;
    PyObject* cause = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &cause, &traceback);
    PyErr_NormalizeException(&type, &cause, &traceback);
    if (traceback != nullptr && cause != nullptr) {
        PyException_SetTraceback(cause, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    const std::string message = std::string("failed to extract field PyBatchConfig.") + key;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    PyObject* error_type = nullptr;
    PyObject* error = nullptr;
    PyObject* error_traceback = nullptr;
    PyErr_Fetch(&error_type, &error, &error_traceback);
    PyErr_NormalizeException(&error_type, &error, &error_traceback);
    if (error != nullptr) {
        PyException_SetCause(error, cause);  // steals the cause
    } else {
        Py_XDECREF(cause);
    }
    PyErr_Restore(error_type, error, error_traceback);
    return false;
}

// Converts item[key] into `out`. A missing key passes the item's own exception on.
template <class T>
bool read_field(PyObject* item, const char* key, T& out) {
    PyRef value(PyMapping_GetItemString(item, key));
    return value && convert_field(value.get(), key, out);
}

// The same for a key that may be left out, which keeps `out` as it is.
template <class T>
bool read_optional_field(PyObject* item, const char* key, T& out) {
    PyRef value(PyMapping_GetItemString(item, key));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            return false;
        }
        PyErr_Clear();
        return true;
    }
    return convert_field(value.get(), key, out);
}

bool read_config(PyObject* item, Config& config, MaxFeaturesKind& kind) {
    return read_field(item, "n_trees", config.n_trees) &&
           read_field(item, "min_node_size", config.min_node_size) &&
           read_field(item, "bootstrap_fraction", config.bootstrap_fraction) &&
           read_field(item, "bootstrap_max", config.bootstrap_max) &&
           read_field(item, "sample_rows", config.sample_rows) &&
           read_field(item, "replacement", config.replacement) &&
           read_field(item, "max_node_samples", config.max_node_samples) &&
           read_field(item, "split_prior_rows", config.split_prior_rows) &&
           read_field(item, "class_weight_power", config.class_weight_power) &&
           read_field(item, "cutoff_divisor", config.cutoff_divisor) &&
           read_field(item, "seed", config.seed) && read_field(item, "oob", config.oob) &&
           read_field(item, "random_splitter", config.random_splitter) &&
           read_field(item, "max_features_kind", kind.kind) &&
           read_field(item, "max_features_value", kind.value) &&
           read_optional_field(item, "max_depth", config.max_depth) &&
           read_optional_field(item, "first_tree", config.first_tree);
}

}  // namespace

bool max_features_from_kind(std::uint8_t kind, float value, MaxFeatures& out) {
    if (kind == 1) {
        out = MaxFeatures{MaxFeatures::SquareRoot{}};
        return true;
    }
    if (kind == 2) {
        out = MaxFeatures{MaxFeatures::Fraction{value}};
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "unknown max_features kind");
    return false;
}

bool convert(PyObject* configs, BatchConfigs& out) {
    if (PyUnicode_Check(configs)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(configs)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'",
                     Py_TYPE(configs)->tp_name);
        return false;
    }
    const Py_ssize_t length = PySequence_Size(configs);
    if (length < 0) {
        return false;
    }
    std::vector<Config> read(static_cast<std::size_t>(length));
    std::vector<MaxFeaturesKind> kinds(read.size());
    for (Py_ssize_t i = 0; i < length; ++i) {
        const auto k = static_cast<std::size_t>(i);
        PyRef item(PySequence_GetItem(configs, i));
        if (!item || !read_config(item.get(), read[k], kinds[k])) {
            return false;
        }
    }
    out.configs = std::move(read);
    out.kinds = std::move(kinds);
    return true;
}

bool build_max_features(BatchConfigs& batch) {
    for (std::size_t i = 0; i < batch.configs.size(); ++i) {
        if (!max_features_from_kind(batch.kinds[i].kind, batch.kinds[i].value,
                                    batch.configs[i].max_features)) {
            return false;
        }
    }
    return true;
}

}  // namespace velmoraine::python
