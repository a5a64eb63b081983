#include "python/record_batch.h"

#include <cstdint>

#include <arrow/array/array_nested.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "python/py_ref.h"

namespace velmoraine::python {

namespace {

// Imports the exported struct array as a record batch, or sets a Python exception and returns
// null. A sliced struct array is read from its offset (its columns are sliced, not copied);
// one with null rows is refused, as a record batch has no missing rows, only missing values.
// The schema is released and the array moved out of its capsule whether or not this
// succeeds, except that a schema that does not import leaves the array to its capsule. A
// batch whose buffers do not hold what its arrays declare is refused.
std::shared_ptr<arrow::RecordBatch> import_batch(ArrowArray* array, ArrowSchema* schema) {
    arrow::Result<std::shared_ptr<arrow::Field>> field = arrow::ImportField(schema);
    if (!field.ok()) {
        PyErr_Format(PyExc_TypeError, "could not import the record batch: %s",
                     field.status().message().c_str());
        return nullptr;
    }
    arrow::Result<std::shared_ptr<arrow::Array>> imported =
        arrow::ImportArray(array, (*field)->type());
    if (!imported.ok()) {
        PyErr_Format(PyExc_TypeError, "could not import the record batch: %s",
                     imported.status().message().c_str());
        return nullptr;
    }
    if ((*imported)->type_id() != arrow::Type::STRUCT) {
        PyErr_Format(PyExc_TypeError,
                     "could not import the record batch: expected a struct array, got %s",
                     (*imported)->type()->ToString().c_str());
        return nullptr;
    }
    const auto& rows = static_cast<const arrow::StructArray&>(**imported);
    if (rows.null_count() > 0) {
        std::int64_t first = 0;
        while (!rows.IsNull(first)) {
            ++first;
        }
        PyErr_Format(PyExc_ValueError,
                     "the record batch's struct array has null rows (the first is row %lld); "
                     "only values in its columns can be missing",
                     static_cast<long long>(first));
        return nullptr;
    }
    std::shared_ptr<arrow::RecordBatch> batch =
        arrow::RecordBatch::Make(arrow::schema(rows.struct_type()->fields(), (*field)->metadata()),
                                 rows.length(), rows.fields());
    // The exporter's buffers are trusted no further than a file's: offsets past the data, or
    // dictionary indices past the dictionary, would be read out of bounds.
    if (const arrow::Status valid = batch->ValidateFull(); !valid.ok()) {
        PyErr_Format(PyExc_ValueError, "the record batch is not valid Arrow data: %s",
                     valid.message().c_str());
        return nullptr;
    }
    return batch;
}

}  // namespace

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
    std::shared_ptr<arrow::RecordBatch> batch = import_batch(array, schema);
    if (!batch) {
        return false;
    }
    out.batch = std::move(batch);
    return true;
}

}  // namespace velmoraine::python
