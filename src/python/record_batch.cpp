#include "python/record_batch.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>

#include "python/py_ref.h"

namespace velmoraine::python {

bool convert(PyObject* object, ImportedBatch& out) {
    PyRef method(PyObject_GetAttrString(object, "__arrow_c_array__"));
    if (!method) {
        PyErr_Format(PyExc_TypeError,
                     "expected a record batch (an object with __arrow_c_array__), got '%s'",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    PyRef exported(PyObject_CallNoArgs(method.get()));
    if (!exported) {
        return false;
    }
    if (!PyTuple_Check(exported.get()) || PyTuple_GET_SIZE(exported.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "__arrow_c_array__ must return a tuple of 2 capsules");
        return false;
    }
    PyObject* schema_capsule = PyTuple_GET_ITEM(exported.get(), 0);
    PyObject* array_capsule = PyTuple_GET_ITEM(exported.get(), 1);
    if (!PyCapsule_IsValid(schema_capsule, "arrow_schema") ||
        !PyCapsule_IsValid(array_capsule, "arrow_array")) {
        PyErr_SetString(PyExc_TypeError,
                        "__arrow_c_array__ must return an arrow_schema and an arrow_array capsule");
        return false;
    }
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(schema_capsule, "arrow_schema"));
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(array_capsule, "arrow_array"));
    if (schema->release == nullptr || array->release == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the exported Arrow data was already consumed");
        return false;
    }
    // The import moves the array out of its capsule and releases the schema, even when it
    // fails; the capsules' destructors then free only what is left.
    arrow::Result<std::shared_ptr<arrow::RecordBatch>> batch = arrow::ImportRecordBatch(array, schema);
    if (!batch.ok()) {
        PyErr_Format(PyExc_TypeError, "could not import the record batch: %s",
                     batch.status().message().c_str());
        return false;
    }
    out.batch = std::move(*batch);
    return true;
}

}  // namespace velmoraine::python
