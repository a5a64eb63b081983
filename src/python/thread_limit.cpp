#include "python/thread_limit.h"

#include <atomic>
#include <cstdint>

#include "common/parallel.h"
#include "python/args.h"
#include "python/convert.h"
#include "python/interruptible.h"

namespace velmoraine::python {
namespace {

// 0: not set. Thread-local in the engine rather than kept by Python, so that reading it at
// every dispatch costs nothing.
thread_local std::size_t thread_limit = 0;
std::atomic<std::size_t> default_limit{0};

// Binds (n) and hands it to store(n).
template <class Store>
PyObject* set_limit(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Store&& store) {
    BoundArgs bound;
    std::uint64_t n = 0;
    if (!bound.bind(signature, args, nargs, kwnames) || !bound.read_all(n)) {
        return nullptr;
    }
    store(static_cast<std::size_t>(n));
    Py_RETURN_NONE;
}

[[nodiscard]] bool bind_nothing(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    BoundArgs bound;
    return bound.bind(signature, args, nargs, kwnames);
}

PyObject* py_set_thread_limit(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    static const Signature signature{"_set_thread_limit", {"n"}, 1};
    return set_limit(signature, args, nargs, kwnames, [](std::size_t n) { thread_limit = n; });
}

PyObject* py_thread_limit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"_thread_limit", {}, 0};
    if (!bind_nothing(signature, args, nargs, kwnames)) {
        return nullptr;
    }
    return to_python(std::uint64_t{thread_limit});
}

PyObject* py_set_default_thread_limit(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    static const Signature signature{"_set_default_thread_limit", {"n"}, 1};
    return set_limit(signature, args, nargs, kwnames,
                     [](std::size_t n) { default_limit.store(n, std::memory_order_relaxed); });
}

PyObject* py_default_thread_limit(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    static const Signature signature{"_default_thread_limit", {}, 0};
    if (!bind_nothing(signature, args, nargs, kwnames)) {
        return nullptr;
    }
    return to_python(std::uint64_t{default_limit.load(std::memory_order_relaxed)});
}

// Dispatched as a fit is, so that it tells what the work of a long call sees.
PyObject* py_worker_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature signature{"_worker_count", {}, 0};
    if (!bind_nothing(signature, args, nargs, kwnames)) {
        return nullptr;
    }
    const std::optional<std::size_t> count = interruptible([] { return worker_count(); });
    return count ? to_python(std::uint64_t{*count}) : nullptr;
}

}  // namespace

std::size_t calling_thread_limit() {
    return thread_limit != 0 ? thread_limit : default_limit.load(std::memory_order_relaxed);
}

PyMethodDef thread_limit_functions[] = {
    fast_method("_set_thread_limit", py_set_thread_limit,
                VLM_TEXT_SIGNATURE("_set_thread_limit(n)")),
    fast_method("_thread_limit", py_thread_limit, VLM_TEXT_SIGNATURE("_thread_limit()")),
    fast_method("_set_default_thread_limit", py_set_default_thread_limit,
                VLM_TEXT_SIGNATURE("_set_default_thread_limit(n)")),
    fast_method("_default_thread_limit", py_default_thread_limit,
                VLM_TEXT_SIGNATURE("_default_thread_limit()")),
    fast_method("_worker_count", py_worker_count, VLM_TEXT_SIGNATURE("_worker_count()")),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace velmoraine::python
