// _save_regression, _save_classification, _load_model, _predict_regression_file,
// _predict_classification_file, _compile_regression and _compile_classification. Saving and
// compiling keep the interpreter lock for the whole call, so that no other Python thread can
// see the call half done (arguments converted, the file not yet written); a compilation waits
// for the external build, minutes perhaps. Loading and file prediction read files of any
// size, so they release the lock for the file work and can be interrupted (interruptible.h);
// the Python objects of a loaded model are made only once the lock is back.
#include "python/model_functions.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/stop.h"
#include "compiled/compile_model.h"
#include "file/predict_file.h"
#include "model/saved_model.h"
#include "python/args.h"
#include "python/call.h"
#include "python/classifier_forest.h"
#include "python/encoder.h"
#include "python/forest.h"
#include "python/py_ref.h"

namespace velmoraine::python {
namespace {

// Rows per batch of file prediction when the caller gives none.
constexpr std::uint64_t default_file_batch_size = 65536;

template <class Native>
struct ForestArg {
    const Native* forest = nullptr;
};

bool convert(PyObject* object, ForestArg<Forest>& out) {
    out.forest = borrow_native<Forest>(object, "Forest");
    return out.forest != nullptr;
}

bool convert(PyObject* object, ForestArg<ClassifierForest>& out) {
    out.forest = borrow_native<ClassifierForest>(object, "ClassifierForest");
    return out.forest != nullptr;
}

struct ClassesArg {
    std::vector<SavedValue> classes;
};

bool convert(PyObject* object, ClassesArg& out) {
    MarkerPairs pairs;
    if (!python::convert(object, pairs)) {
        return false;
    }
    out.classes = saved_values(std::move(pairs));
    return true;
}

// A tuple of exactly four sequences: markers, one-hot groups, date columns, named values.
struct MetadataArg {
    ModelMetadata metadata;
};

bool convert(PyObject* object, MetadataArg& out) {
    if (!PyTuple_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected a tuple of 4 items, got '%s'",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    if (PyTuple_GET_SIZE(object) != 4) {
        PyErr_Format(PyExc_TypeError, "expected a tuple of 4 items, got %zd items",
                     PyTuple_GET_SIZE(object));
        return false;
    }
    MarkerPairs markers;
    std::vector<std::pair<std::string, MarkerPairs::value_type>> named;
    ModelMetadata& metadata = out.metadata;
    if (!python::convert(PyTuple_GET_ITEM(object, 0), markers) ||
        !python::convert(PyTuple_GET_ITEM(object, 1), metadata.one_hot_groups) ||
        !python::convert(PyTuple_GET_ITEM(object, 2), metadata.date_columns) ||
        !python::convert(PyTuple_GET_ITEM(object, 3), named)) {
        return false;
    }
    metadata.markers = saved_values(std::move(markers));
    for (auto& [name, value] : named) {
        metadata.named_values.emplace_back(std::move(name),
                                           SavedValue{value.first, std::move(value.second)});
    }
    return true;
}

// The model as a view of the live parts: the encoder and forest stay in their Python objects,
// which the call's arguments keep alive (and which never change) while the view is used, also
// on the work thread of file prediction. Nothing is copied, whatever the model's size; the
// writer ignores what the file does not store, the out-of-bag results.
ModelView regression_view(const EncoderArg& encoder, const ForestArg<Forest>& forest,
                          const MetadataArg& metadata) {
    return view::Regression{*encoder.encoder, *forest.forest, metadata.metadata};
}

ModelView classification_view(const EncoderArg& encoder, const ForestArg<ClassifierForest>& forest,
                              const MetadataArg& metadata, const ClassesArg& classes) {
    return view::Classification{*encoder.encoder, *forest.forest, metadata.metadata,
                                classes.classes};
}

PyObject* save(const ModelView& model, const std::string& path) {
    if (const Status saved = model.save(path); !saved) {
        return raise_forest_error(saved.error());
    }
    Py_RETURN_NONE;
}

PyObject* py_save_regression(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const Signature signature{
        "_save_regression", {"path", "encoder", "forest", "metadata"}, 4};
    BoundArgs bound;
    std::string path;
    EncoderArg encoder;
    ForestArg<Forest> forest;
    MetadataArg metadata;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(path, encoder, forest, metadata)) {
        return nullptr;
    }
    return guarded([&] { return save(regression_view(encoder, forest, metadata), path); });
}

PyObject* py_save_classification(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const Signature signature{
        "_save_classification", {"path", "encoder", "forest", "metadata", "classes"}, 5};
    BoundArgs bound;
    std::string path;
    EncoderArg encoder;
    ForestArg<ClassifierForest> forest;
    MetadataArg metadata;
    ClassesArg classes;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(path, encoder, forest, metadata, classes)) {
        return nullptr;
    }
    return guarded(
        [&] { return save(classification_view(encoder, forest, metadata, classes), path); });
}

// progress(rows, fraction), called after each written batch, or null for None.
using ProgressArg = CallableArg;

PyObject* predict(const ModelView& model, const std::string& input, const std::string& output,
                  std::uint64_t batch_size, bool proba, ProgressArg progress) {
    // The file work runs without the lock. The callable is called back on the calling thread
    // under the lock, as any Python call would be; what it raises, like what a signal
    // handler raises, stops the prediction after the batch at hand and reaches the caller
    // unchanged.
    std::optional<Status> done = interruptible([&](CallerThread& caller) -> Status {
        FileProgressStep current;
        const std::function<bool()> call_progress = [&] {
            const PyRef result(PyObject_CallFunction(progress.callable, "Kd",
                                                     static_cast<unsigned long long>(current.rows),
                                                     current.fraction));
            return static_cast<bool>(result);
        };
        auto report = [&](FileProgressStep step) -> Status {
            VLM_TRY(check_stop());
            if (progress.callable == nullptr) {
                return {};
            }
            current = step;
            if (!caller.run(call_progress)) {
                return fail("progress raised");
            }
            return {};
        };
        return predict_file(model, input, output, batch_size, proba, report);
    });
    if (!done) {
        return nullptr;
    }
    if (!*done) {
        return raise_forest_error(done->error());
    }
    Py_RETURN_NONE;
}

PyObject* py_predict_regression_file(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
    static const Signature signature{
        "_predict_regression_file",
        {"encoder", "forest", "metadata", "input", "output", "batch_size", "progress"},
        5};
    BoundArgs bound;
    EncoderArg encoder;
    ForestArg<Forest> forest;
    MetadataArg metadata;
    std::string input;
    std::string output;
    std::uint64_t batch_size = default_file_batch_size;
    ProgressArg progress;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(encoder, forest, metadata, input, output, batch_size, progress)) {
        return nullptr;
    }
    return guarded([&] {
        return predict(regression_view(encoder, forest, metadata), input, output, batch_size, false,
                       progress);
    });
}

PyObject* py_predict_classification_file(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    static const Signature signature{"_predict_classification_file",
                                     {"encoder", "forest", "metadata", "classes", "input", "output",
                                      "batch_size", "proba", "progress"},
                                     6};
    BoundArgs bound;
    EncoderArg encoder;
    ForestArg<ClassifierForest> forest;
    MetadataArg metadata;
    ClassesArg classes;
    std::string input;
    std::string output;
    std::uint64_t batch_size = default_file_batch_size;
    bool proba = false;
    ProgressArg progress;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(encoder, forest, metadata, classes, input, output, batch_size, proba,
                        progress)) {
        return nullptr;
    }
    return guarded([&] {
        return predict(classification_view(encoder, forest, metadata, classes), input, output,
                       batch_size, proba, progress);
    });
}

// The module's own class made from `type_spec`, checked, so that a replaced module attribute can
// never receive a native value of another layout.
PyRef module_class(PyObject* module, const PyType_Spec& type_spec) {
    const char* name = std::strrchr(type_spec.name, '.') + 1;
    PyRef object(PyObject_GetAttrString(module, name));
    if (!object) {
        return object;
    }
    if (PyType_Check(object.get())) {
        auto* type = reinterpret_cast<PyTypeObject*>(object.get());
        if (std::strcmp(type->tp_name, type_spec.name) == 0 && PyType_GetModule(type) == module) {
            return object;
        }
    }
    PyErr_Clear();
    PyErr_Format(PyExc_RuntimeError, "%s is not the module's own class", type_spec.name);
    return PyRef();
}

PyTypeObject* as_type(const PyRef& object) {
    return reinterpret_cast<PyTypeObject*>(object.get());
}

// The items of a new tuple, made in order by functions returning new references; once one
// fails (null, exception set) no further item is made.
class TupleItems {
public:
    template <class Make>
    TupleItems& add(Make&& make) {
        if (ok_) {
            items_.emplace_back(make());
            ok_ = static_cast<bool>(items_.back());
        }
        return *this;
    }

    [[nodiscard]] PyObject* tuple() {
        if (!ok_) {
            return nullptr;
        }
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items_.size()));
        for (std::size_t i = 0; tuple != nullptr && i < items_.size(); ++i) {
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), items_[i].release());
        }
        return tuple;
    }

private:
    std::vector<PyRef> items_;
    bool ok_ = true;
};

PyObject* text(const std::string& value) {
    return to_python(std::string_view(value));
}
PyObject* index(std::uint64_t value) {
    return to_python(value);
}
PyObject* none() {
    return Py_NewRef(Py_None);
}

PyObject* kind_text(const SavedValue& value) {
    return TupleItems()
        .add([&] { return PyLong_FromLong(value.kind); })
        .add([&] { return text(value.text); })
        .tuple();
}

PyObject* metadata_tuple(const ModelMetadata& metadata) {
    return TupleItems()
        .add([&] { return list_of(metadata.markers, kind_text); })
        .add([&] {
            return list_of(metadata.one_hot_groups, [](const auto& group) {
                return TupleItems()
                    .add([&] { return text(group.first); })
                    .add([&] { return list_of(group.second, index); })
                    .tuple();
            });
        })
        .add([&] {
            return list_of(metadata.date_columns, [](const auto& date) {
                return TupleItems()
                    .add([&] { return index(date.first); })
                    .add([&] { return text(date.second); })
                    .tuple();
            });
        })
        .add([&] {
            return list_of(metadata.named_values, [](const auto& named) {
                return TupleItems()
                    .add([&] { return text(named.first); })
                    .add([&] { return kind_text(named.second); })
                    .tuple();
            });
        })
        .tuple();
}

// The load tuple: kind, encoder, regression forest or None, classifier forest or None,
// metadata, class labels.
struct LoadTuple {
    PyObject* module;

    PyObject* operator()(saved::Regression& model) const {
        const PyRef encoder_class = module_class(module, encoder_spec);
        const PyRef forest_class = encoder_class ? module_class(module, forest_spec) : PyRef();
        if (!forest_class) {
            return nullptr;
        }
        return TupleItems()
            .add([] { return PyLong_FromLong(0); })
            .add([&] { return wrap_encoder(as_type(encoder_class), std::move(model.encoder)); })
            .add([&] { return wrap(as_type(forest_class), std::move(model.forest)); })
            .add(none)
            .add([&] { return metadata_tuple(model.metadata); })
            .add([] { return PyList_New(0); })
            .tuple();
    }

    PyObject* operator()(saved::Classification& model) const {
        const PyRef encoder_class = module_class(module, encoder_spec);
        const PyRef forest_class =
            encoder_class ? module_class(module, classifier_forest_spec) : PyRef();
        if (!forest_class) {
            return nullptr;
        }
        return TupleItems()
            .add([] { return PyLong_FromLong(1); })
            .add([&] { return wrap_encoder(as_type(encoder_class), std::move(model.encoder)); })
            .add(none)
            .add([&] { return wrap(as_type(forest_class), std::move(model.forest)); })
            .add([&] { return metadata_tuple(model.metadata); })
            .add([&] { return list_of(model.classes, kind_text); })
            .tuple();
    }
};

PyObject* py_load_model(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const Signature signature{"_load_model", {"path"}, 1};
    BoundArgs bound;
    std::string path;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(path)) {
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        std::optional<Result<SavedModel>> call =
            interruptible([&] { return SavedModel::load(path); });
        if (!call) {
            return nullptr;
        }
        Result<SavedModel>& loaded = *call;
        if (!loaded) {
            return raise_forest_error(loaded.error());
        }
        return std::visit(LoadTuple{module}, loaded->model);
    });
}

PyObject* compile(const ModelView& model, const std::string& output, bool portable) {
    const PredictorForm form =
        portable ? PredictorForm::portable_folder : PredictorForm::executable;
    if (const Status compiled = compile_model(model, output, form); !compiled) {
        return raise_forest_error(compiled.error());
    }
    Py_RETURN_NONE;
}

PyObject* py_compile_regression(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    static const Signature signature{
        "_compile_regression", {"encoder", "forest", "metadata", "output", "portable"}, 4};
    BoundArgs bound;
    EncoderArg encoder;
    ForestArg<Forest> forest;
    MetadataArg metadata;
    std::string output;
    bool portable = false;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(encoder, forest, metadata, output, portable)) {
        return nullptr;
    }
    return guarded(
        [&] { return compile(regression_view(encoder, forest, metadata), output, portable); });
}

PyObject* py_compile_classification(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    static const Signature signature{
        "_compile_classification",
        {"encoder", "forest", "metadata", "classes", "output", "portable"},
        5};
    BoundArgs bound;
    EncoderArg encoder;
    ForestArg<ClassifierForest> forest;
    MetadataArg metadata;
    ClassesArg classes;
    std::string output;
    bool portable = false;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(encoder, forest, metadata, classes, output, portable)) {
        return nullptr;
    }
    return guarded([&] {
        return compile(classification_view(encoder, forest, metadata, classes), output, portable);
    });
}

}  // namespace

PyMethodDef model_functions[] = {
    fast_method("_save_regression", py_save_regression,
                VLM_TEXT_SIGNATURE("_save_regression(path, encoder, forest, metadata)")),
    fast_method("_save_classification", py_save_classification,
                VLM_TEXT_SIGNATURE("_save_classification(path, encoder, forest, metadata, "
                                   "classes)")),
    fast_method("_load_model", py_load_model, VLM_TEXT_SIGNATURE("_load_model(path)")),
    fast_method("_predict_regression_file", py_predict_regression_file,
                VLM_TEXT_SIGNATURE("_predict_regression_file(encoder, forest, metadata, input, "
                                   "output, batch_size=65536, progress=None)")),
    fast_method("_predict_classification_file", py_predict_classification_file,
                VLM_TEXT_SIGNATURE("_predict_classification_file(encoder, forest, metadata, "
                                   "classes, input, output, batch_size=65536, proba=False, "
                                   "progress=None)")),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef compile_functions[] = {
    fast_method("_compile_regression", py_compile_regression,
                VLM_TEXT_SIGNATURE("_compile_regression(encoder, forest, metadata, output, "
                                   "portable=False)")),
    fast_method("_compile_classification", py_compile_classification,
                VLM_TEXT_SIGNATURE("_compile_classification(encoder, forest, metadata, "
                                   "classes, output, portable=False)")),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace velmoraine::python
