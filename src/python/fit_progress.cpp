#include "python/fit_progress.h"

#include "python/py_ref.h"

namespace velmoraine::python {

bool FitProgress::report(std::uint64_t done) {
    reported_ = done;
    const PyRef result(PyObject_CallFunction(callable_, "KK", static_cast<unsigned long long>(done),
                                             static_cast<unsigned long long>(total_)));
    return static_cast<bool>(result);
}

bool FitProgress::poll() {
    const std::uint64_t done = count_.value();
    return reported_ == done || report(done);
}

bool FitProgress::finish() {
    return callable_ == nullptr || report(total_);
}

}  // namespace velmoraine::python
