// What the processor offers beyond the build's baseline: the kernels built for wider vectors
// run only where it has them.
#pragma once

namespace corvilux {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Whether the processor runs AVX2 code (the kernels marked target("avx2")).
inline bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace corvilux
