#include "python/encoder.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <arrow/record_batch.h>

#include "preprocessing/date_detect.h"
#include "preprocessing/training_codes.h"
#include "python/args.h"
#include "python/call.h"
#include "python/convert.h"
#include "python/py_ref.h"
#include "python/record_batch.h"

namespace velmoraine::python {
namespace {

struct PyEncoder {
    PyObject_HEAD Encoder* encoder;
};

void dealloc_encoder(PyObject* self) {
    delete reinterpret_cast<PyEncoder*>(self)->encoder;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

const Encoder& encoder_of(PyObject* self) {
    return *reinterpret_cast<PyEncoder*>(self)->encoder;
}

std::vector<OneHotGroup> one_hot_groups(
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>>&& pairs) {
    std::vector<OneHotGroup> groups;
    groups.reserve(pairs.size());
    for (auto& [name, members] : pairs) {
        groups.push_back({std::move(name), std::move(members)});
    }
    return groups;
}

void free_codes(PyObject* capsule) {
    delete[] static_cast<std::uint32_t*>(PyCapsule_GetPointer(capsule, "velmoraine.codes"));
}

// A rows-by-cols uint32 array over `codes`, which a capsule then owns.
PyObject* owning_codes(std::unique_ptr<std::uint32_t[]> codes, std::size_t rows, std::size_t cols) {
    std::uint32_t* data = codes.get();
    PyRef capsule(PyCapsule_New(data, "velmoraine.codes", free_codes));
    if (!capsule) {
        return nullptr;
    }
    codes.release();
    npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    PyRef array(PyArray_SimpleNewFromData(2, shape, NPY_UINT32, data));
    if (!array) {
        return nullptr;
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) !=
        0) {
        return nullptr;
    }
    return array.release();
}

// The (Encoder, codes, exact_features) tuple of a fit, or its error raised.
PyObject* fit_result(PyObject* type, Result<EncoderFit>& fitted) {
    if (!fitted) {
        return raise_forest_error(fitted.error());
    }
    PyRef codes(owning_codes(std::move(fitted->code_buffer), fitted->rows, fitted->features));
    if (!codes) {
        return nullptr;
    }
    PyRef exact(bool_vector(fitted->exact_features));
    if (!exact) {
        return nullptr;
    }
    PyRef encoder(wrap_encoder(reinterpret_cast<PyTypeObject*>(type), std::move(fitted->encoder)));
    if (!encoder) {
        return nullptr;
    }
    return PyTuple_Pack(3, encoder.get(), codes.get(), exact.get());
}

// The (input, format) tuples of proposed date columns, or the error raised.
PyObject* date_list(const Result<std::vector<DateColumn>>& dates) {
    if (!dates) {
        return raise_forest_error(dates.error());
    }
    return list_of(*dates, [](const DateColumn& date) -> PyObject* {
        PyRef input(to_python(date.input));
        PyRef format(to_python(std::string_view(date.format)));
        if (!input || !format) {
            return nullptr;
        }
        return PyTuple_Pack(2, input.get(), format.get());
    });
}

PyObject* py_fit(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{
        "fit",
        {"batch", "markers", "max_dummy_cardinality", "allow_new_missing", "one_hot_groups",
         "date_columns", "max_levels"},
        6};
    BoundArgs bound;
    ImportedBatch batch;
    MarkerPairs marker_pairs;
    std::uint64_t max_dummy_cardinality = 0;
    bool allow_new_missing = false;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> group_pairs;
    std::vector<std::pair<std::uint64_t, std::string>> date_pairs;
    std::optional<std::uint64_t> max_levels;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(batch, marker_pairs, max_dummy_cardinality, allow_new_missing, group_pairs,
                        date_pairs, max_levels)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        const std::vector<OneHotGroup> groups = one_hot_groups(std::move(group_pairs));
        std::vector<DateColumn> dates;
        for (auto& [input, format] : date_pairs) {
            dates.push_back({input, std::move(format)});
        }
        std::optional<Result<EncoderFit>> call = interruptible([&] {
            return Encoder::fit(*batch.batch, markers, max_dummy_cardinality, allow_new_missing,
                                groups, dates, max_levels, true);
        });
        if (!call) {
            return nullptr;
        }
        return fit_result(type, *call);
    });
}

PyObject* py_fit_matrix(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const Signature signature{
        "fit_matrix",
        {"matrix", "names", "markers", "max_dummy_cardinality", "allow_new_missing", "max_levels"},
        5};
    BoundArgs bound;
    NumberMatrixArg matrix;
    std::vector<std::string> names;
    MarkerPairs marker_pairs;
    std::uint64_t max_dummy_cardinality = 0;
    bool allow_new_missing = false;
    std::optional<std::uint64_t> max_levels;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(matrix, names, marker_pairs, max_dummy_cardinality, allow_new_missing,
                        max_levels)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        std::optional<Result<EncoderFit>> call = interruptible([&] {
            return Encoder::fit_matrix(matrix.view, names, markers, max_dummy_cardinality,
                                       allow_new_missing, max_levels, true);
        });
        if (!call) {
            return nullptr;
        }
        return fit_result(type, *call);
    });
}

PyObject* py_detect_matrix_dates(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const Signature signature{"detect_matrix_dates", {"matrix", "markers", "seed"}, 2};
    BoundArgs bound;
    NumberMatrixArg matrix;
    MarkerPairs marker_pairs;
    std::optional<std::uint64_t> seed;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(matrix, marker_pairs, seed)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        std::optional<Result<std::vector<DateColumn>>> call =
            interruptible([&] { return detect_matrix_dates(matrix.view, markers, seed); });
        if (!call) {
            return nullptr;
        }
        return date_list(*call);
    });
}

PyObject* py_detect_dates(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{
        "detect_dates", {"batch", "markers", "one_hot_groups", "seed"}, 3};
    BoundArgs bound;
    ImportedBatch batch;
    MarkerPairs marker_pairs;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> group_pairs;
    std::optional<std::uint64_t> seed;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(batch, marker_pairs, group_pairs, seed)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        const std::vector<OneHotGroup> groups = one_hot_groups(std::move(group_pairs));
        std::optional<Result<std::vector<DateColumn>>> call =
            interruptible([&] { return detect_dates(*batch.batch, markers, groups, seed); });
        if (!call) {
            return nullptr;
        }
        return date_list(*call);
    });
}

// Binds (batch, markers, then `extra`, optional arguments with their defaults), runs
// encode(encoder, batch, markers) -> Result<FloatMatrix> without the interpreter lock and
// returns the matrix as a new array.
template <class Encode, class... Extra>
PyObject* run_batch_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, const Signature& signature, Encode&& encode,
                           Extra&... extra) {
    BoundArgs bound;
    ImportedBatch batch;
    MarkerPairs marker_pairs;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(batch, marker_pairs, extra...)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        const Encoder& encoder = encoder_of(self);
        std::optional<Result<FloatMatrix>> call =
            interruptible([&] { return encode(encoder, *batch.batch, markers); });
        if (!call) {
            return nullptr;
        }
        Result<FloatMatrix>& matrix = *call;
        if (!matrix) {
            return raise_forest_error(matrix.error());
        }
        return owning_matrix(std::move(matrix->values), matrix->rows, matrix->cols);
    });
}

// first_row: the number of the batch's first row in messages, for a slice of a larger table.
PyObject* py_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"transform", {"batch", "markers", "first_row"}, 2};
    std::uint64_t first_row = 0;
    return run_batch_matrix(
        self, args, nargs, kwnames, signature,
        [&](const Encoder& encoder, const arrow::RecordBatch& batch,
            std::span<const SavedValue> markers) {
            return encoder.transform_arrow(batch, markers, first_row);
        },
        first_row);
}

PyObject* py_date_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const Signature signature{"date_values", {"batch", "markers"}, 2};
    return run_batch_matrix(self, args, nargs, kwnames, signature,
                            [](const Encoder& encoder, const arrow::RecordBatch& batch,
                               std::span<const SavedValue> markers) {
                                return encoder.date_values_arrow(batch, markers);
                            });
}

// The codes of a batch's rows for a fit on more rows than the encoder was fitted on.
PyObject* py_training_codes(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    static const Signature signature{"training_codes", {"batch", "markers"}, 2};
    BoundArgs bound;
    ImportedBatch batch;
    MarkerPairs marker_pairs;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(batch, marker_pairs)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        const std::vector<SavedValue> markers = saved_values(std::move(marker_pairs));
        std::optional<Result<CodeMatrix>> call =
            interruptible([&] { return training_codes(encoder_of(self), *batch.batch, markers); });
        if (!call) {
            return nullptr;
        }
        Result<CodeMatrix>& codes = *call;
        if (!codes) {
            return raise_forest_error(codes.error());
        }
        PyRef exact(bool_vector(codes->exact));
        if (!exact) {
            return nullptr;
        }
        PyRef matrix(owning_matrix(std::move(codes->codes), codes->rows, codes->cols));
        if (!matrix) {
            return nullptr;
        }
        return PyTuple_Pack(2, matrix.get(), exact.get());
    });
}

PyObject* feature_tuple(const FeatureKind& kind) {
    if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
        return Py_BuildValue("(iI)", 1, static_cast<unsigned int>(dummy->level));
    }
    return Py_BuildValue("(ii)", std::holds_alternative<feature::Value>(kind) ? 0 : 2, -1);
}

PyObject* py_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"metadata", {"column"}, 1};
    BoundArgs bound;
    std::uint64_t index = 0;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(index)) {
        return nullptr;
    }
    const Encoder& encoder = encoder_of(self);
    if (index >= encoder.columns.size()) {
        return raise_forest_error({"column index is out of range"});
    }
    return guarded([&]() -> PyObject* {
        const Column& column = encoder.columns[index];
        const auto* numbers = std::get_if<values::Numeric>(&column.values);
        const auto* categories = std::get_if<values::Categories>(&column.values);
        const std::vector<float> no_numbers;
        const std::vector<std::string> no_categories;
        PyRef items[] = {
            PyRef(to_python(numbers != nullptr)),
            PyRef(to_python(column.integral)),
            PyRef(to_python(column.has_missing)),
            PyRef(to_python(column.fill_value)),
            PyRef(column.fill_category ? to_python(std::string_view(*column.fill_category))
                                       : Py_NewRef(Py_None)),
            PyRef(list_of(numbers ? numbers->levels : no_numbers,
                          [](float v) { return to_python(v); })),
            PyRef(
                list_of(categories ? categories->levels : no_categories,
                        [](const std::string& text) { return to_python(std::string_view(text)); })),
            PyRef(list_of(column.features, feature_tuple)),
        };
        for (const PyRef& item : items) {
            if (!item) {
                return nullptr;
            }
        }
        return PyTuple_Pack(8, items[0].get(), items[1].get(), items[2].get(), items[3].get(),
                            items[4].get(), items[5].get(), items[6].get(), items[7].get());
    });
}

PyObject* text_item(const std::string& text) {
    return to_python(std::string_view(text));
}

PyObject* get_input_names(PyObject* self, void*) {
    return guarded([&] { return list_of(encoder_of(self).input_names, text_item); });
}

PyObject* get_logical_names(PyObject* self, void*) {
    return guarded([&] {
        return list_of(encoder_of(self).columns, [](const Column& c) { return text_item(c.name); });
    });
}

template <class T>
PyObject* copied_vector(const std::vector<T>& values) {
    return guarded([&] { return owning_vector(std::vector<T>(values)); });
}

PyObject* get_cutoff_values(PyObject* self, void*) {
    return copied_vector(encoder_of(self).cutoff_values);
}
PyObject* get_cutoff_offsets(PyObject* self, void*) {
    return copied_vector(encoder_of(self).cutoff_offsets);
}
PyObject* get_encoded_to_raw(PyObject* self, void*) {
    return copied_vector(encoder_of(self).encoded_to_raw);
}
PyObject* get_feature_group_ids(PyObject* self, void*) {
    return copied_vector(encoder_of(self).feature_group_ids);
}

PyObject* get_date_layout(PyObject* self, void*) {
    return guarded([&] {
        return list_of(date_layout(encoder_of(self)), [](const DateLayout& entry) -> PyObject* {
            PyRef input(to_python(entry.input));
            PyRef format(text_item(entry.format));
            PyRef names(list_of(entry.names, text_item));
            if (!input || !format || !names) {
                return nullptr;
            }
            return PyTuple_Pack(3, input.get(), format.get(), names.get());
        });
    });
}

PyMethodDef methods[] = {
    class_method("fit", py_fit,
                 VLM_TEXT_SIGNATURE("fit(batch, markers, max_dummy_cardinality, "
                                    "allow_new_missing, one_hot_groups, date_columns, "
                                    "max_levels=None)")),
    class_method("fit_matrix", py_fit_matrix,
                 VLM_TEXT_SIGNATURE("fit_matrix(matrix, names, markers, max_dummy_cardinality, "
                                    "allow_new_missing, max_levels=None)")),
    class_method("detect_matrix_dates", py_detect_matrix_dates,
                 VLM_TEXT_SIGNATURE("detect_matrix_dates(matrix, markers, seed=None)")),
    class_method("detect_dates", py_detect_dates,
                 VLM_TEXT_SIGNATURE("detect_dates(batch, markers, one_hot_groups, seed=None)")),
    fast_method("transform", py_transform,
                VLM_TEXT_SIGNATURE("transform($self, batch, markers, first_row=0)")),
    fast_method("training_codes", py_training_codes,
                VLM_TEXT_SIGNATURE("training_codes($self, batch, markers)")),
    fast_method("metadata", py_metadata, VLM_TEXT_SIGNATURE("metadata($self, column)")),
    fast_method("date_values", py_date_values,
                VLM_TEXT_SIGNATURE("date_values($self, batch, markers)")),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"input_names", get_input_names, nullptr, nullptr, nullptr},
    {"logical_names", get_logical_names, nullptr, nullptr, nullptr},
    {"cutoff_values", get_cutoff_values, nullptr, nullptr, nullptr},
    {"cutoff_offsets", get_cutoff_offsets, nullptr, nullptr, nullptr},
    {"encoded_to_raw", get_encoded_to_raw, nullptr, nullptr, nullptr},
    {"feature_group_ids", get_feature_group_ids, nullptr, nullptr, nullptr},
    {"date_layout", get_date_layout, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_encoder)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

}  // namespace

PyType_Spec encoder_spec = {
    "velmoraine._core.Encoder",
    sizeof(PyEncoder),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

const Encoder* borrow_encoder(PyObject* object) {
    if (Py_TYPE(object)->tp_dealloc != dealloc_encoder) {
        PyErr_Format(PyExc_TypeError, "expected an Encoder, got '%s'", Py_TYPE(object)->tp_name);
        return nullptr;
    }
    return &encoder_of(object);
}

PyObject* wrap_encoder(PyTypeObject* type, Encoder&& encoder) {
    auto owned = std::make_unique<Encoder>(std::move(encoder));
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    reinterpret_cast<PyEncoder*>(object)->encoder = owned.release();
    return object;
}

}  // namespace velmoraine::python
