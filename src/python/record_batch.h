// Record batches from Python: any object with `__arrow_c_array__` (the Arrow PyCapsule
// interface) that exports a struct array, such as a pyarrow.RecordBatch, imported through
// the Arrow C data interface without copying its buffers.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "python/numpy_api.h"

namespace velmoraine::python {

// An imported batch; it owns the imported C structures and keeps the exporter's buffers
// alive until it is destroyed.
struct ImportedBatch {
    std::shared_ptr<arrow::RecordBatch> batch;
};

// Imports `object`; an object without the interface, or whose export is no struct array,
// raises TypeError.
[[nodiscard]] bool convert(PyObject* object, ImportedBatch& out);

}  // namespace velmoraine::python
