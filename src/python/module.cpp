// The module `velmoraine._core`: multi-phase initialisation adds the classes, then the
// functions, then the version, stopping at the first failure.
#define VELMORAINE_IMPORTS_NUMPY
#include "python/numpy_api.h"

#include <cstring>

#include "common/arrow_runtime.h"
#include "common/version.h"
#include "preprocessing/marker.h"
#include "python/classifier_forest.h"
#include "python/convert.h"
#include "python/encoder.h"
#include "python/forest.h"
#include "python/model_functions.h"
#include "python/planning.h"
#include "python/py_ref.h"
#include "python/thread_limit.h"

namespace velmoraine::python {
namespace {

// Adds a class that Python cannot instantiate; instances come from the module's own methods.
bool add_class(PyObject* module, PyType_Spec& type_spec) {
    type_spec.flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyObject* type = PyType_FromModuleAndSpec(module, &type_spec, nullptr);
    if (type == nullptr) {
        return false;
    }
    const char* name = type_spec.name + std::strlen("velmoraine._core.");
    const int added = PyModule_AddObject(module, name, type);
    if (added != 0) {
        Py_DECREF(type);
    }
    return added == 0;
}

// The engine's missing texts as a tuple, so that readers in Python (the command line's CSV
// reading) follow the same rule as the engine.
bool add_missing_texts(PyObject* module) {
    PyRef texts(PyTuple_New(static_cast<Py_ssize_t>(missing_texts.size())));
    for (std::size_t i = 0; texts && i < missing_texts.size(); ++i) {
        PyObject* text = to_python(missing_texts[i]);
        if (text == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(texts.get(), static_cast<Py_ssize_t>(i), text);
    }
    return texts && PyModule_AddObjectRef(module, "_MISSING_TEXTS", texts.get()) == 0;
}

int exec_module(PyObject* module) {
    if (PyArray_ImportNumPyAPI() < 0) {
        return -1;
    }
    if (const Status arrow = check_arrow_runtime(); !arrow) {
        PyErr_SetString(PyExc_ImportError, arrow.error().message.c_str());
        return -1;
    }
    PyType_Spec* const classes[] = {&forest_spec, &classifier_forest_spec, &encoder_spec};
    for (PyType_Spec* type_spec : classes) {
        if (!add_class(module, *type_spec)) {
            return -1;
        }
    }
    PyMethodDef* const function_tables[] = {planning_functions, model_functions, compile_functions,
                                            thread_limit_functions};
    for (PyMethodDef* table : function_tables) {
        if (PyModule_AddFunctions(module, table) != 0) {
            return -1;
        }
    }
    if (!add_missing_texts(module)) {
        return -1;
    }
    const PyRef version(to_python(library_version()));
    return version ? PyModule_AddObjectRef(module, "__version__", version.get()) : -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmoraine._core", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace velmoraine::python

PyMODINIT_FUNC PyInit__core() {
    return PyModuleDef_Init(&velmoraine::python::module_def);
}
