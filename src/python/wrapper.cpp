#include "python/wrapper.h"

namespace velmoraine::python {

PyObject* other_instance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         const char* class_name) {
    static const Signature signature{"combined", {"other"}, 1};
    BoundArgs bound;
    if (!bound.bind(signature, args, nargs, kwnames)) {
        return nullptr;
    }
    PyObject* other = bound[0];
    if (!PyObject_TypeCheck(other, Py_TYPE(self))) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'",
                     Py_TYPE(other)->tp_name, class_name);
        add_note_to_current_error("argument `other`");
        return nullptr;
    }
    return other;
}

PyObject* structures_to_list(const std::vector<TreeStructure>& structures) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(structures.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t i = 0; i < structures.size(); ++i) {
        const TreeStructure& s = structures[i];
        PyObject* item = Py_BuildValue("(KKK)", static_cast<unsigned long long>(s.node_count),
                                       static_cast<unsigned long long>(s.leaf_count),
                                       static_cast<unsigned long long>(s.max_depth));
        if (item == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

}  // namespace velmoraine::python
