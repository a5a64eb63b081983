// How a module function runs native work: with the interpreter lock released for long work
// (interruptible, for work that Ctrl-C should stop), and with an allocation failure turned
// into MemoryError instead of escaping into Python.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "python/interruptible.h"
#include "python/numpy_api.h"

namespace velmoraine::python {

// Runs work() with the interpreter lock released; the lock is taken back on every path.
template <class Work>
decltype(auto) without_gil(Work&& work) {
    struct Reacquire {
        PyThreadState* state;
        ~Reacquire() { PyEval_RestoreThread(state); }
    } reacquire{PyEval_SaveThread()};
    return std::forward<Work>(work)();
}

// Runs body() -> PyObject*, reporting an exhausted allocator as MemoryError.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        return PyErr_NoMemory();
    }
}

}  // namespace velmoraine::python
