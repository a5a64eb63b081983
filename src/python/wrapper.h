// What the Python classes of fitted models share: one native value per instance, instances
// made only by the module, queries run without the interpreter lock, and the list-shaped
// results of their properties.
#pragma once

#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/record_batch.h>

#include "common/parallel.h"
#include "file/from_batch.h"
#include "python/args.h"
#include "python/call.h"
#include "python/convert.h"
#include "python/encoder.h"
#include "python/py_ref.h"
#include "python/record_batch.h"
#include "python/thread_limit.h"
#include "tree/tree.h"

namespace velmoraine::python {

// The instance layout of a class holding one immutable native value.
template <class Native>
struct PyWrapper {
    PyObject_HEAD Native value;
};

template <class Native>
[[nodiscard]] const Native& native_of(PyObject* self) {
    return reinterpret_cast<PyWrapper<Native>*>(self)->value;
}

// A new instance of `type` holding `value`.
template <class Native>
[[nodiscard]] PyObject* wrap(PyTypeObject* type, Native&& value) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    new (&reinterpret_cast<PyWrapper<Native>*>(object)->value) Native(std::move(value));
    return object;
}

template <class Native>
void dealloc_wrapper(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PyWrapper<Native>*>(self)->value.~Native();
    type->tp_free(self);
    Py_DECREF(type);
}

// The value inside `object` when it is an instance of the class holding `Native` values,
// borrowed; else null with a TypeError naming `class_name`.
template <class Native>
[[nodiscard]] const Native* borrow_native(PyObject* object, const char* class_name) {
    if (Py_TYPE(object)->tp_dealloc != dealloc_wrapper<Native>) {
        PyErr_Format(PyExc_TypeError, "expected a %s, got '%s'", class_name,
                     Py_TYPE(object)->tp_name);
        return nullptr;
    }
    return &native_of<Native>(object);
}

// A new list of new instances of `type`, one per value, in order.
template <class Native>
[[nodiscard]] PyObject* wrap_all(PyTypeObject* type, std::vector<Native>&& values) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = wrap(type, std::move(values[i]));
        if (item == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Queries of at most this many rows run on the calling thread, without the interpreter lock.
inline constexpr std::size_t direct_query_rows = 64;

// Converts the one argument `x`, runs query(value, x) without the interpreter lock and
// converts its result with to_python_result(result, rows).
template <class Native, class Query, class ToPython>
PyObject* run_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const Signature& signature, Query&& query, ToPython&& to_python_result) {
    BoundArgs bound;
    MatrixArg<float> x;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(x)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const auto work = [&] { return query(native_of<Native>(self), x); };
        // A few rows end long before Ctrl-C could matter, and sooner than the hand-off to
        // the work thread that makes a call interruptible.
        const std::size_t limit = calling_thread_limit();
        const auto direct = [&] { return with_thread_limit(limit, work); };
        auto call = x.view.rows <= direct_query_rows ? std::optional(without_gil(direct))
                                                     : interruptible(work);
        if (!call) {
            return nullptr;
        }
        auto& result = *call;
        if (!result) {
            return raise_forest_error(result.error());
        }
        return to_python_result(std::move(*result), x.view.rows);
    });
}

// The rows of an encoded query's input, a record batch or a float matrix read in place.
[[nodiscard]] inline const arrow::RecordBatch& query_input(const ImportedBatch& batch) {
    return *batch.batch;
}

[[nodiscard]] inline const NumberMatrix& query_input(const NumberMatrixArg& matrix) {
    return matrix.view;
}

[[nodiscard]] inline std::size_t input_rows(const arrow::RecordBatch& batch) {
    return static_cast<std::size_t>(batch.num_rows());
}

[[nodiscard]] inline std::size_t input_rows(const NumberMatrix& matrix) {
    return std::visit([](const auto& view) { return view.rows; }, matrix);
}

// Binds (encoder, input, markers), the input an ImportedBatch or a NumberMatrixArg, runs
// query(value, encoder, input, markers) without the interpreter lock and converts its result
// with to_python_result(result, rows). A matrix that the encoder does not read in place
// (Encoder::reads_matrix) gives None, and the caller encodes the batch of its columns.
template <class Native, class Input, class Query, class ToPython>
PyObject* run_encoded_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, const Signature& signature, Query&& query,
                            ToPython&& to_python_result) {
    BoundArgs bound;
    EncoderArg encoder;
    Input input;
    MarkerPairs marker_pairs;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(encoder, input, marker_pairs)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        const auto& rows = query_input(input);
        if constexpr (std::is_same_v<Input, NumberMatrixArg>) {
            const std::size_t cols = std::visit([](const auto& view) { return view.cols; }, rows);
            if (!encoder.encoder->reads_matrix(cols, markers)) {
                Py_RETURN_NONE;
            }
        }
        auto call = interruptible(
            [&] { return query(native_of<Native>(self), *encoder.encoder, rows, markers); });
        if (!call) {
            return nullptr;
        }
        auto& result = *call;
        if (!result) {
            return raise_forest_error(result.error());
        }
        return to_python_result(std::move(*result), input_rows(rows));
    });
}

// The signature of predict_encoded (a record batch) or predict_encoded_matrix (a matrix).
template <class Input>
[[nodiscard]] const Signature& predict_encoded_signature() {
    if constexpr (std::is_same_v<Input, ImportedBatch>) {
        static const Signature signature{"predict_encoded", {"encoder", "batch", "markers"}, 3};
        return signature;
    } else {
        static const Signature signature{
            "predict_encoded_matrix", {"encoder", "matrix", "markers"}, 3};
        return signature;
    }
}

// predict_encoded and predict_encoded_matrix of either forest class: one prediction per row.
template <class Native, class Input>
PyObject* predict_encoded_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    return run_encoded_query<Native, Input>(
        self, args, nargs, kwnames, predict_encoded_signature<Input>(),
        [](const Native& forest, const Encoder& encoder, const auto& input,
           std::span<const SavedValue> markers) {
            return predict_encoded(forest, encoder, input, markers);
        },
        [](auto&& values, std::size_t) { return owning_vector(std::move(values)); });
}

// Binds the one argument `other`, which must be an instance of self's class.
[[nodiscard]] PyObject* other_instance(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames, const char* class_name);

// A list of (node count, leaf count, maximum depth) tuples.
[[nodiscard]] PyObject* structures_to_list(const std::vector<TreeStructure>& structures);

}  // namespace velmoraine::python
