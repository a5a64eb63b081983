#include "python/args.h"

#include <cstring>

namespace velmoraine::python {

bool BoundArgs::bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    signature_ = &signature;
    values_.fill(nullptr);
    const std::size_t n_parameters = signature.parameters.size();
    if (static_cast<std::size_t>(nargs) > n_parameters) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)",
                     signature.name, n_parameters, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        values_[static_cast<std::size_t>(i)] = args[i];
    }
    const Py_ssize_t n_keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < n_keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        const char* name = PyUnicode_AsUTF8(keyword);
        if (name == nullptr) {
            return false;
        }
        std::size_t slot = n_parameters;
        for (std::size_t i = 0; i < n_parameters; ++i) {
            if (std::strcmp(signature.parameter(i), name) == 0) {
                slot = i;
                break;
            }
        }
        if (slot == n_parameters) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                         signature.name, name);
            return false;
        }
        if (values_[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                         signature.name, name);
            return false;
        }
        values_[slot] = args[nargs + k];
    }
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (values_[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         signature.name, signature.parameter(i), i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace velmoraine::python
