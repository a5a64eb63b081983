// How many workers an engine call may use: a limit per calling thread (a Python thread is one
// thread of the process), else the process's default, else the whole pool. The limit is read
// when a call is dispatched, on the calling thread, and the call's work runs under it
// wherever it runs (interruptible.h).
#pragma once

#include <cstddef>

#include "python/numpy_api.h"

namespace velmoraine::python {

// The limit for a call made now from the calling thread; 0: no limit.
[[nodiscard]] std::size_t calling_thread_limit();

// Null-terminated method table of the thread limit functions.
extern PyMethodDef thread_limit_functions[];

}  // namespace velmoraine::python
