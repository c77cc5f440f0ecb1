// The per-channel multiply of FloatToVolts: out[i] = gain * in[i] over one run.
//
// out may be the same buffer as in (hosts process in place); any other overlap is not
// supported. Each kernel reads a whole vector group before writing it, so in-place runs
// are right without run-time overlap checks.
//
// bestScaleKernel() picks, once per call, the fastest kernel the running CPU can execute:
// the libraries are built for every x86-64 machine (SSE2), and an AVX kernel is chosen at
// run time where the processor and the operating system support it.
//
// [audio thread] the kernels never allocate, lock or branch on anything but the count.
#pragma once

#include <cstdint>

namespace hushkin {

using ScaleKernel = void (*)(float* out, const float* in, float gain, int32_t count) noexcept;

// Runs on every x86-64 processor (and, as plain C++, anywhere else).
void scaleBaseline(float* out, const float* in, float gain, int32_t count) noexcept;

// Null where the build has no AVX kernel (non-x86 targets).
ScaleKernel avxScaleKernel() noexcept;

// scaleAvx when the processor and the operating system allow AVX, else scaleBaseline.
// Not for the audio thread: it may query the processor; keep the result.
ScaleKernel bestScaleKernel() noexcept;

}  // namespace hushkin
