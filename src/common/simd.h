// Regions of code compiled for AVX-512 whatever the build's baseline, for functions that are
// called only after a run-time check of the processor. GCC and clang spell this differently.
#pragma once

#if defined(__clang__)
// clang-format off
#define VLM_AVX512_BEGIN _Pragma("clang attribute push (__attribute__((target(\"avx512f,avx512dq\"))), apply_to = function)")
// clang-format on
#define VLM_AVX512_END _Pragma("clang attribute pop")
#else
#define VLM_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq\")")
#define VLM_AVX512_END _Pragma("GCC pop_options")
#endif

namespace velmoraine {

// True when the processor runs the code of the regions above.
[[nodiscard]] inline bool has_avx512() {
#if defined(__x86_64__)
    static const bool supported =
        __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
    return supported;
#else
    return false;
#endif
}

}  // namespace velmoraine
