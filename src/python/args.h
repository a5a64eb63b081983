// Binding of fast-call arguments to a function's parameter list, with Python's own rules for
// missing, duplicated and unknown arguments, and typed reading of each bound argument.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "python/convert.h"

namespace velmoraine::python {

constexpr std::size_t max_parameters = 28;

// A function's name, its parameter names and how many of them are required (the rest have
// defaults that the caller applies when an argument is absent).
struct Signature {
    const char* name;
    std::initializer_list<const char*> parameters;
    std::size_t required;

    [[nodiscard]] const char* parameter(std::size_t i) const { return parameters.begin()[i]; }
};

// Arguments of one call, borrowed from the caller, one slot per parameter (null: absent).
class BoundArgs {
public:
    // Binds the call; on failure a TypeError is set and false returned.
    [[nodiscard]] bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);

    [[nodiscard]] PyObject* operator[](std::size_t i) const { return values_[i]; }

    // Converts argument i into `out` (left untouched when the argument is absent). On failure
    // the conversion's exception stays set, with a note naming the argument.
    template <class T>
    [[nodiscard]] bool read(std::size_t i, T& out) const {
        if (values_[i] == nullptr) {
            return true;
        }
        if (convert(values_[i], out)) {
            name_argument(out, signature_->parameter(i));
            return true;
        }
        add_note_to_current_error(std::string("argument `") + signature_->parameter(i) + "`");
        return false;
    }

    // Reads every argument in parameter order, stopping at the first failure.
    template <class... T>
    [[nodiscard]] bool read_all(T&... outs) const {
        std::size_t i = 0;
        return (read(i++, outs) && ...);
    }

private:
    const Signature* signature_ = nullptr;
    std::array<PyObject*, max_parameters> values_{};
};

// The docstring of a function: its text signature and nothing else.
#define VLM_TEXT_SIGNATURE(text) text "\n--\n\n"

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A method-table entry for a fast-call function taking keywords.
[[nodiscard]] inline PyMethodDef fast_method(const char* name, FastFunction function,
                                             const char* doc, int flags = 0) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
            METH_FASTCALL | METH_KEYWORDS | flags, doc};
}

// The same for a method called on the class, which receives the class as its first argument.
[[nodiscard]] inline PyMethodDef class_method(const char* name, FastFunction function,
                                              const char* doc) {
    return fast_method(name, function, doc, METH_CLASS);
}

}  // namespace velmoraine::python
