#include "python/planning.h"

#include "forest/plan.h"
#include "forest/sampling.h"
#include "python/args.h"
#include "python/call.h"
#include "python/py_ref.h"

namespace velmoraine::python {
namespace {

PyObject* py_defaults(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"_defaults", {"classification"}, 1};
    BoundArgs bound;
    bool classification = false;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(classification)) {
        return nullptr;
    }
    const DefaultSettings d = default_settings(classification);
    const std::pair<const char*, PyObject*> items[] = {
        {"n_trees", to_python(d.n_trees)},
        {"min_node_size", to_python(d.min_node_size)},
        {"bootstrap_fraction", to_python(d.bootstrap_fraction)},
        {"bootstrap_max", to_python(d.bootstrap_max)},
        {"replacement", to_python(d.replacement)},
        {"max_node_samples", to_python(d.max_node_samples)},
        {"split_prior_rows", to_python(d.split_prior_rows)},
        {"class_weight_power", to_python(d.class_weight_power)},
        {"cutoff_divisor", to_python(d.cutoff_divisor)},
        {"random_splitter", to_python(d.random_splitter)},
        {"max_features", to_python(d.max_features)},
        {"seed", to_python(d.seed)},
        {"oob", to_python(d.oob)},
        {"max_dummy_cardinality", to_python(d.max_dummy_cardinality)},
        {"allow_new_missing", to_python(d.allow_new_missing)},
    };
    PyRef dict(PyDict_New());
    bool ok = static_cast<bool>(dict);
    for (const auto& [key, value] : items) {
        PyRef owned(value);
        ok = ok && owned && PyDict_SetItemString(dict.get(), key, owned.get()) == 0;
    }
    return ok ? dict.release() : nullptr;
}

PyObject* py_resolve_replacement(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const Signature signature{
        "_resolve_replacement", {"n_rows", "replacement", "classification"}, 3};
    BoundArgs bound;
    std::uint64_t n_rows = 0;
    std::optional<bool> replacement;
    bool classification = false;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(n_rows, replacement, classification)) {
        return nullptr;
    }
    return to_python(resolve_replacement(n_rows, replacement, classification));
}

PyObject* py_fit_plan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"_fit_plan",
                                     {"n_rows", "n_trees", "bootstrap_fraction", "bootstrap_max",
                                      "replacement", "oob", "output_dimensions"},
                                     7};
    BoundArgs bound;
    FitPlanRequest request;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(request.n_rows, request.n_trees, request.bootstrap_fraction,
                        request.bootstrap_max, request.replacement, request.oob,
                        request.output_dimensions)) {
        return nullptr;
    }
    const Result<FitPlan> plan = fit_plan(request);
    if (!plan) {
        return raise_forest_error(plan.error());
    }
    return Py_BuildValue("(KKK)", static_cast<unsigned long long>(plan->n_trees),
                         static_cast<unsigned long long>(plan->sample_rows),
                         static_cast<unsigned long long>(plan->evaluation_rows));
}

PyObject* py_sample_indices(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{
        "_sample_indices", {"n_rows", "sample_rows", "seed", "stream"}, 2};
    BoundArgs bound;
    std::uint64_t n_rows = 0;
    std::uint64_t sample_rows = 0;
    std::optional<std::uint64_t> seed;
    std::uint64_t stream = 0;
    if (!bound.bind(signature, args, nargs, kwnames) ||
        !bound.read_all(n_rows, sample_rows, seed, stream)) {
        return nullptr;
    }
    return guarded([&] {
        std::vector<std::uint64_t> indices = without_gil([&] {
            return uniform_sample_indices(n_rows, std::min(sample_rows, n_rows), seed, stream);
        });
        return owning_vector(std::move(indices));
    });
}

}  // namespace

PyMethodDef planning_functions[] = {
    fast_method("_fit_plan", py_fit_plan,
                VLM_TEXT_SIGNATURE("_fit_plan(n_rows, n_trees, bootstrap_fraction, "
                                   "bootstrap_max, replacement, oob, output_dimensions)")),
    fast_method("_sample_indices", py_sample_indices,
                VLM_TEXT_SIGNATURE("_sample_indices(n_rows, sample_rows, seed=None, stream=0)")),
    fast_method("_defaults", py_defaults, VLM_TEXT_SIGNATURE("_defaults(classification)")),
    fast_method("_resolve_replacement", py_resolve_replacement,
                VLM_TEXT_SIGNATURE("_resolve_replacement(n_rows, replacement, classification)")),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace velmoraine::python
