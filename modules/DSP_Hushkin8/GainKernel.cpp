/*
 * Defines the gain multiply kernels. On x86-64 there is an SSE baseline and an AVX version, and
 * bestScaleKernel picks between them from the processor's reported features; elsewhere one plain
 * loop serves as both.
 */
#include "GainKernel.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define HUSHKIN_X86 1
#endif

namespace hushkin {

#if HUSHKIN_X86

void scaleBaseline(float* out, const float* in, float gain, int32_t count) noexcept {
    const __m128 g = _mm_set1_ps(gain);
    int32_t i = 0;
    // Eight floats per pass as two 4-lane vectors; for count 19 the passes cover 0 to 15 and the
    // scalar loop does 16 to 18.
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(in + i);
        const __m128 b = _mm_loadu_ps(in + i + 4);
        _mm_storeu_ps(out + i, _mm_mul_ps(a, g));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(b, g));
    }
    for (; i < count; ++i) out[i] = gain * in[i];
}

namespace {

// Only unaligned loads and stores, and nothing kept on the stack: some Windows
// compilers do not align the stack for 32-byte spills.
__attribute__((target("avx"))) void scaleAvx(float* out, const float* in, float gain, int32_t count) noexcept {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t i = 0;
    // Sixteen floats per pass as two 8-lane vectors; for count 19 one pass covers 0 to 15 and the
    // tail does 16 to 18.
    for (; i + 16 <= count; i += 16) {
        const __m256 a = _mm256_loadu_ps(in + i);
        const __m256 b = _mm256_loadu_ps(in + i + 8);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(a, g));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(b, g));
    }
    for (; i < count; ++i) out[i] = gain * in[i];
}

}  // namespace

ScaleKernel avxScaleKernel() noexcept { return &scaleAvx; }

ScaleKernel bestScaleKernel() noexcept {
    // Fills in the feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? &scaleAvx : &scaleBaseline;
}

#else

void scaleBaseline(float* out, const float* in, float gain, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) out[i] = gain * in[i];
}

ScaleKernel avxScaleKernel() noexcept { return nullptr; }
ScaleKernel bestScaleKernel() noexcept { return &scaleBaseline; }

#endif

}  // namespace hushkin
