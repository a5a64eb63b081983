// The typed converters every function of the module uses, so that one rule holds everywhere:
// counts are ints (negative or too large: OverflowError), flags are bool or NumPy bool,
// floats are float or int, arrays have the exact dtype and dimension count. Each converter
// returns false with a Python exception set when the object does not convert.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/matrix.h"
#include "common/saved_value.h"
#include "preprocessing/number_matrix.h"
#include "python/numpy_api.h"
#include "python/py_ref.h"

namespace velmoraine {
struct Encoder;
}

namespace velmoraine::python {

[[nodiscard]] bool convert(PyObject* object, std::uint64_t& out);
[[nodiscard]] bool convert(PyObject* object, std::uint8_t& out);
[[nodiscard]] bool convert(PyObject* object, bool& out);
[[nodiscard]] bool convert(PyObject* object, float& out);
[[nodiscard]] bool convert(PyObject* object, double& out);

// A str, as UTF-8.
[[nodiscard]] bool convert(PyObject* object, std::string& out);

// A callable (borrowed for the call), or null for None.
struct CallableArg {
    PyObject* callable = nullptr;
};

[[nodiscard]] bool convert(PyObject* object, CallableArg& out);

// An `encoder` argument: an Encoder instance, borrowed for the call.
struct EncoderArg {
    const Encoder* encoder = nullptr;
};

// Borrows the encoder of an Encoder instance; anything else raises TypeError.
[[nodiscard]] bool convert(PyObject* object, EncoderArg& out);

// Markers or class labels as converted: one (kind, text) pair each.
using MarkerPairs = std::vector<std::pair<std::uint8_t, std::string>>;

// The pairs as saved values, in order.
[[nodiscard]] std::vector<SavedValue> saved_values(MarkerPairs&& pairs);

// Any sequence but a str: each element converted in turn.
template <class T>
[[nodiscard]] bool convert(PyObject* object, std::vector<T>& out);

// A tuple of exactly two items.
template <class A, class B>
[[nodiscard]] bool convert(PyObject* object, std::pair<A, B>& out);

// None gives an absent value.
template <class T>
[[nodiscard]] bool convert(PyObject* object, std::optional<T>& out) {
    if (object == Py_None) {
        out.reset();
        return true;
    }
    T value{};
    if (!convert(object, value)) {
        return false;
    }
    out = value;
    return true;
}

template <class T>
bool convert(PyObject* object, std::vector<T>& out) {
    if (PyUnicode_Check(object) || !PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected a sequence, got '%s'", Py_TYPE(object)->tp_name);
        return false;
    }
    PyObject* items = PySequence_Fast(object, "expected a sequence");
    if (items == nullptr) {
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    std::vector<T> values(static_cast<std::size_t>(n));
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        ok = convert(PySequence_Fast_GET_ITEM(items, i), values[static_cast<std::size_t>(i)]);
    }
    Py_DECREF(items);
    if (ok) {
        out = std::move(values);
    }
    return ok;
}

template <class A, class B>
bool convert(PyObject* object, std::pair<A, B>& out) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 2) {
        PyErr_Format(PyExc_TypeError, "expected a tuple of 2 items, got '%s'",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    return convert(PyTuple_GET_ITEM(object, 0), out.first) &&
           convert(PyTuple_GET_ITEM(object, 1), out.second);
}

// Attaches a note to the exception being raised, where the interpreter supports notes.
void add_note_to_current_error(const std::string& note);

// NumPy element types the module exchanges.
template <class T>
struct NumpyType;
template <>
struct NumpyType<float> {
    static constexpr int type = NPY_FLOAT32;
    static constexpr const char* name = "float32";
};
template <>
struct NumpyType<double> {
    static constexpr int type = NPY_FLOAT64;
    static constexpr const char* name = "float64";
};
template <>
struct NumpyType<bool> {
    static constexpr int type = NPY_BOOL;
    static constexpr const char* name = "bool";
};
template <>
struct NumpyType<std::uint32_t> {
    static constexpr int type = NPY_UINT32;
    static constexpr const char* name = "uint32";
};
template <>
struct NumpyType<std::uint64_t> {
    static constexpr int type = NPY_UINT64;
    static constexpr const char* name = "uint64";
};

// The array behind `object` when it has dtype `type` and `ndim` dimensions, else null with a
// TypeError set.
[[nodiscard]] PyArrayObject* checked_array(PyObject* object, int type, const char* type_name,
                                           int ndim);

// A 2-D array argument of any strides and alignment. It is borrowed when its elements are
// aligned (and so its strides whole elements); otherwise it is read through an aligned copy
// that lives as long as this argument.
template <class T>
struct MatrixArg {
    MatrixView<T> view;
    PyRef copy;  // the aligned copy, when one was made

    // Implicit, so that the argument passes wherever a view is expected.
    operator const MatrixView<T>&() const { return view; }
};

// The view of an aligned 2-D array.
template <class T>
[[nodiscard]] MatrixView<T> aligned_view(PyArrayObject* array) {
    const npy_intp* shape = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    return MatrixView<T>{static_cast<const T*>(PyArray_DATA(array)),
                         static_cast<std::size_t>(shape[0]), static_cast<std::size_t>(shape[1]),
                         strides[0] / static_cast<npy_intp>(sizeof(T)),
                         strides[1] / static_cast<npy_intp>(sizeof(T))};
}

template <class T>
[[nodiscard]] bool convert(PyObject* object, MatrixArg<T>& out) {
    PyArrayObject* array = checked_array(object, NumpyType<T>::type, NumpyType<T>::name, 2);
    if (array == nullptr) {
        return false;
    }
    if (!PyArray_ISALIGNED(array)) {
        PyRef copy(PyArray_NewCopy(array, NPY_CORDER));
        if (!copy) {
            return false;
        }
        out.view = aligned_view<T>(reinterpret_cast<PyArrayObject*>(copy.get()));
        out.copy = std::move(copy);
        return true;
    }
    out.view = aligned_view<T>(array);
    out.copy = PyRef();
    return true;
}

// Borrows a 2-D array of any strides; its elements must be aligned (MatrixArg takes any).
template <class T>
[[nodiscard]] bool convert(PyObject* object, MatrixView<T>& out) {
    PyArrayObject* array = checked_array(object, NumpyType<T>::type, NumpyType<T>::name, 2);
    if (array == nullptr) {
        return false;
    }
    if (!PyArray_ISALIGNED(array)) {
        PyErr_SetString(PyExc_TypeError, "The given array is misaligned.");
        return false;
    }
    out = aligned_view<T>(array);
    return true;
}

// A 2-D float32 or float64 array of any strides, read in place as MatrixArg reads it.
struct NumberMatrixArg {
    NumberMatrix view;
    PyRef copy;  // the aligned copy, when one was made
};

[[nodiscard]] bool convert(PyObject* object, NumberMatrixArg& out);

// A 1-D array whose dtype has been checked but whose layout is checked later, for functions
// that report other argument errors before a layout error.
template <class T>
struct VectorArg {
    PyArrayObject* array = nullptr;
    const char* parameter = nullptr;  // the argument's name, for the note of a layout error

    // Borrows the data when the array is contiguous and aligned, else sets a TypeError with
    // the argument's note, as a conversion error has.
    [[nodiscard]] bool borrow(std::span<const T>& out) const {
        if (!PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array)) {
            PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
            if (parameter != nullptr) {
                add_note_to_current_error(std::string("argument `") + parameter + "`");
            }
            return false;
        }
        out = std::span<const T>(static_cast<const T*>(PyArray_DATA(array)),
                                 static_cast<std::size_t>(PyArray_DIMS(array)[0]));
        return true;
    }
};

template <class T>
[[nodiscard]] bool convert(PyObject* object, VectorArg<T>& out) {
    out.array = checked_array(object, NumpyType<T>::type, NumpyType<T>::name, 1);
    return out.array != nullptr;
}

// Borrows a 1-D array that is contiguous and aligned.
template <class T>
[[nodiscard]] bool convert(PyObject* object, std::span<const T>& out) {
    VectorArg<T> vector;
    return convert(object, vector) && vector.borrow(out);
}

// Tells a converted argument its parameter's name, for errors it raises after conversion;
// only VectorArg keeps it.
template <class T>
void name_argument(T&, const char*) {}

template <class T>
void name_argument(VectorArg<T>& argument, const char* parameter) {
    argument.parameter = parameter;
}

template <class T>
void name_argument(std::optional<T>& argument, const char* parameter) {
    if (argument) {
        name_argument(*argument, parameter);
    }
}

// Raises a ForestError as ValueError with the message as its only argument, or, when the
// operating system's failure caused it, as OSError(errno, message); returns null.
PyObject* raise_forest_error(const ForestError& error);

// A new 1-D NumPy array that owns `values` (moved, not copied).
template <class T>
[[nodiscard]] PyObject* owning_vector(std::vector<T>&& values);

// A new 1-D NumPy bool array of `flags` (each 0 or 1).
[[nodiscard]] PyObject* bool_vector(std::span<const std::uint8_t> flags);

// A new row-major 2-D NumPy array that owns `values` of rows * cols elements.
template <class T>
[[nodiscard]] PyObject* owning_matrix(std::vector<T>&& values, std::size_t rows, std::size_t cols);

// Python int from an unsigned 64-bit value.
[[nodiscard]] inline PyObject* to_python(std::uint64_t value) {
    return PyLong_FromUnsignedLongLong(value);
}

// Python bool.
[[nodiscard]] inline PyObject* to_python(bool value) {
    return PyBool_FromLong(value ? 1 : 0);
}

// Python str from UTF-8 text.
[[nodiscard]] inline PyObject* to_python(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Python float.
[[nodiscard]] inline PyObject* to_python(double value) {
    return PyFloat_FromDouble(value);
}
[[nodiscard]] inline PyObject* to_python(float value) {
    return PyFloat_FromDouble(value);
}

// A new list of `items` turned into Python objects by `make` (new references); null with
// the exception set once one fails.
template <class Range, class Make>
[[nodiscard]] PyObject* list_of(const Range& items, Make&& make) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    if (!list) {
        return nullptr;
    }
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        PyObject* object = make(item);
        if (object == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), i++, object);
    }
    return list.release();
}

// None for an absent value, else the value's Python form.
template <class T>
[[nodiscard]] PyObject* to_python(const std::optional<T>& value) {
    if (!value) {
        Py_RETURN_NONE;
    }
    return to_python(*value);
}

}  // namespace velmoraine::python
