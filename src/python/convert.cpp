#include "python/convert.h"

#include <cstring>
#include <limits>

#include "python/encoder.h"
#include "python/py_ref.h"

namespace velmoraine::python {

bool convert(PyObject* object, CallableArg& out) {
    if (object == Py_None) {
        out.callable = nullptr;
        return true;
    }
    if (!PyCallable_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected a callable or None, got '%s'",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    out.callable = object;
    return true;
}

bool convert(PyObject* object, EncoderArg& out) {
    out.encoder = borrow_encoder(object);
    return out.encoder != nullptr;
}

std::vector<SavedValue> saved_values(MarkerPairs&& pairs) {
    std::vector<SavedValue> values;
    values.reserve(pairs.size());
    for (auto& [kind, text] : pairs) {
        values.push_back({kind, std::move(text)});
    }
    return values;
}

bool convert(PyObject* object, std::uint64_t& out) {
    PyRef index(PyNumber_Index(object));
    if (!index) {
        return false;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    out = value;
    return true;
}

bool convert(PyObject* object, std::uint8_t& out) {
    std::uint64_t value = 0;
    if (!convert(object, value)) {
        return false;
    }
    if (value > std::numeric_limits<std::uint8_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "int too large to convert to an 8-bit unsigned int");
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

bool convert(PyObject* object, bool& out) {
    if (PyBool_Check(object)) {
        out = object == Py_True;
        return true;
    }
    if (PyArray_IsScalar(object, Bool)) {
        out = PyArrayScalar_VAL(object, Bool) != 0;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a bool",
                 Py_TYPE(object)->tp_name);
    return false;
}

bool convert(PyObject* object, std::string& out) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected a str, got '%s'", Py_TYPE(object)->tp_name);
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        return false;
    }
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

bool convert(PyObject* object, double& out) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        return false;
    }
    out = value;
    return true;
}

bool convert(PyObject* object, float& out) {
    double value = 0.0;
    if (!convert(object, value)) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

PyArrayObject* checked_array(PyObject* object, int type, const char* type_name, int ndim) {
    if (!PyArray_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected a numpy.ndarray, got '%s'",
                     Py_TYPE(object)->tp_name);
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != ndim) {
        PyErr_Format(PyExc_TypeError, "expected a %d-dimensional array, got %d dimensions", ndim,
                     PyArray_NDIM(array));
        return nullptr;
    }
    PyRef expected(reinterpret_cast<PyObject*>(PyArray_DescrFromType(type)));
    if (!PyArray_EquivTypes(PyArray_DESCR(array),
                            reinterpret_cast<PyArray_Descr*>(expected.get()))) {
        PyRef got(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
        PyErr_Format(PyExc_TypeError, "expected an array of dtype %s, got %S", type_name,
                     got ? got.get() : Py_None);
        return nullptr;
    }
    return array;
}

bool convert(PyObject* object, NumberMatrixArg& out) {
    const auto read = [&]<class T>(T) {
        MatrixArg<T> matrix;
        if (!convert(object, matrix)) {
            return false;
        }
        out.view = matrix.view;
        out.copy = std::move(matrix.copy);
        return true;
    };
    // Anything but a float32 array is read as float64, whose check gives the type error.
    if (PyArray_Check(object) &&
        PyArray_EquivTypenums(PyArray_TYPE(reinterpret_cast<PyArrayObject*>(object)),
                              NPY_FLOAT32)) {
        return read(float{});
    }
    return read(double{});
}

namespace {

void append_note(PyObject* error, const std::string& note) {
    PyRef text(PyUnicode_FromString(note.c_str()));
    if (!text) {
        PyErr_Clear();
        return;
    }
    if (PyObject_HasAttrString(error, "__notes__")) {
        PyRef notes(PyObject_GetAttrString(error, "__notes__"));
        if (!notes || !PyList_Check(notes.get()) || PyList_Append(notes.get(), text.get()) != 0) {
            PyErr_Clear();
        }
        return;
    }
    PyRef notes(PyList_New(0));
    if (!notes || PyList_Append(notes.get(), text.get()) != 0 ||
        PyObject_SetAttrString(error, "__notes__", notes.get()) != 0) {
        PyErr_Clear();
    }
}

}  // namespace

void add_note_to_current_error(const std::string& note) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && PyObject_HasAttrString(value, "add_note")) {
        PyRef result(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
        if (!result) {
            PyErr_Clear();
        }
    } else if (value != nullptr) {
        // Python 3.10 has no add_note: the notes list is kept under the same attribute, as
        // the exceptiongroup backport does, so callers read them alike on every version.
        append_note(value, note);
    }
    PyErr_Restore(type, value, traceback);
}

PyObject* raise_forest_error(const ForestError& error) {
    PyRef message(PyUnicode_FromStringAndSize(error.message.data(),
                                              static_cast<Py_ssize_t>(error.message.size())));
    if (!message) {
        return nullptr;
    }
    if (error.system_error == 0) {
        PyErr_SetObject(PyExc_ValueError, message.get());
        return nullptr;
    }
    // OSError(errno, text) is the subclass of that number (FileNotFoundError for ENOENT);
    // errno and strerror travel with it through pickling, to a Dask client say.
    PyRef raised(PyObject_CallFunction(PyExc_OSError, "iO", error.system_error, message.get()));
    if (raised) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
    }
    return nullptr;
}

namespace {

template <class T>
void free_vector(PyObject* capsule) {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "velmoraine.buffer"));
}

// Moves `values` to the heap, lets a capsule own it and makes it the base of a new array.
template <class T>
PyObject* owning_array(std::vector<T>&& values, int ndim, npy_intp* shape) {
    auto* owned = new std::vector<T>(std::move(values));
    PyRef capsule(PyCapsule_New(owned, "velmoraine.buffer", free_vector<T>));
    if (!capsule) {
        delete owned;
        return nullptr;
    }
    PyRef array(PyArray_SimpleNewFromData(ndim, shape, NumpyType<T>::type, owned->data()));
    if (!array) {
        return nullptr;
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) !=
        0) {
        return nullptr;
    }
    return array.release();
}

}  // namespace

template <class T>
PyObject* owning_vector(std::vector<T>&& values) {
    npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
    return owning_array(std::move(values), 1, shape);
}

template <class T>
PyObject* owning_matrix(std::vector<T>&& values, std::size_t rows, std::size_t cols) {
    npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    return owning_array(std::move(values), 2, shape);
}

PyObject* bool_vector(std::span<const std::uint8_t> flags) {
    npy_intp shape[1] = {static_cast<npy_intp>(flags.size())};
    PyObject* array = PyArray_SimpleNew(1, shape, NPY_BOOL);
    if (array != nullptr && !flags.empty()) {
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), flags.data(),
                    flags.size());
    }
    return array;
}

template PyObject* owning_vector(std::vector<float>&&);
template PyObject* owning_vector(std::vector<std::uint32_t>&&);
template PyObject* owning_vector(std::vector<std::uint64_t>&&);
template PyObject* owning_matrix(std::vector<float>&&, std::size_t, std::size_t);
template PyObject* owning_matrix(std::vector<std::uint32_t>&&, std::size_t, std::size_t);

}  // namespace velmoraine::python
