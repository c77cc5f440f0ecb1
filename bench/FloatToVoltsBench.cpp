// The FloatToVolts gain routine of DSP_Hushkin8, run through the loaded library's
// runBlock with all eight inputs streaming, against a plain eight-channel multiply loop
// over the same buffers, timed alternately in the same run. The reported time is the
// routine's; the counter x_plain is its throughput relative to the plain loop
// (plain time / routine time; 1.0 means as fast).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "GainKernel.h"
#include "ProcessorHarness.h"

namespace {

constexpr int channels = 8;
constexpr int blocksPerRound = 64;  // so that each timing spans many blocks

// The plain loop a gain stage is measured against: one pass per channel, vectorised
// the way -O3 builds it (GCC's -O2 leaves it scalar; clang vectorises it at -O2), so the
// routine is measured against the best a compiler makes of the plain loop.
#if defined(__GNUC__) && !defined(__clang__)
#define KVX_VECTORISED __attribute__((optimize("O3")))
#else
#define KVX_VECTORISED
#endif
__attribute__((noinline)) KVX_VECTORISED void plainGains(float* const* out, const float* const* in, const float* gains,
                                                         int count) {
    for (int c = 0; c < channels; ++c) {
        const float g = gains[c];
        for (int i = 0; i < count; ++i) out[c][i] = g * in[c][i];
    }
}

void FloatToVolts(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<int32_t> audio;
    for (int32_t pin = 8; pin < 24; ++pin) audio.push_back(pin);
    kvx_test::ProcessorHarness h("DSP_Hushkin8", u"mxHushkin4", audio, 256);

    float gains[channels];
    const float* in[channels];
    float* out[channels];
    for (int c = 0; c < channels; ++c) {
        gains[c] = 0.25f + 0.125f * static_cast<float>(c);
        auto& input = h.buffer(8 + c);
        for (size_t i = 0; i < 256; ++i)
            input[i] = static_cast<float>((i * 7 + static_cast<size_t>(c)) % 19) * 0.05f - 0.4f;
        in[c] = input.data();
        out[c] = h.buffer(16 + c).data();
        h.events.value(0, c, gains[c]).streaming(0, 8 + c, true);
    }
    h.events.startup(0);
    h.run(count);  // takes the gains and the streaming states; from now on the routine runs

    using Clock = std::chrono::steady_clock;
    Clock::duration routine{}, plain{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < blocksPerRound; ++b) h.plugin->runBlock(count, nullptr);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (int b = 0; b < blocksPerRound; ++b) plainGains(out, in, gains, count);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        routine += t1 - t0;
        plain += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double rounds = static_cast<double>(state.iterations()) * blocksPerRound;
    state.SetItemsProcessed(static_cast<int64_t>(rounds) * count * channels);
    state.counters["routine_ns"] = std::chrono::duration<double, std::nano>(routine).count() / rounds;
    state.counters["plain_ns"] = std::chrono::duration<double, std::nano>(plain).count() / rounds;
    state.counters["x_plain"] =
        std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(routine).count();
    if (!h.guardsIntact()) state.SkipWithError("the routine wrote past the block");
}

// Each kernel alone over the same eight channels, out of place as in the routine's
// benchmark, against the plain loop: the baseline kernel is what every x86-64 machine
// without AVX runs.
void GainKernel(benchmark::State& state, hushkin::ScaleKernel kernel) {
    if (kernel == nullptr) {
        state.SkipWithError("this build or processor has no such kernel");
        return;
    }
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<std::vector<float>> inputs(channels, std::vector<float>(256)), outputs = inputs;
    float gains[channels];
    const float* in[channels];
    float* out[channels];
    for (size_t c = 0; c < channels; ++c) {
        gains[c] = 0.25f + 0.125f * static_cast<float>(c);
        for (size_t i = 0; i < 256; ++i) inputs[c][i] = static_cast<float>((i * 7 + c) % 19) * 0.05f - 0.4f;
        in[c] = inputs[c].data();
        out[c] = outputs[c].data();
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration timed{}, plain{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < blocksPerRound; ++b)
            for (int c = 0; c < channels; ++c) kernel(out[c], in[c], gains[c], count);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (int b = 0; b < blocksPerRound; ++b) plainGains(out, in, gains, count);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        timed += t1 - t0;
        plain += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["x_plain"] =
        std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(timed).count();
}

}  // namespace

BENCHMARK(FloatToVolts)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK_CAPTURE(GainKernel, baseline, &hushkin::scaleBaseline)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK_CAPTURE(GainKernel, avx,
                  hushkin::bestScaleKernel() == hushkin::avxScaleKernel() ? hushkin::avxScaleKernel() : nullptr)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime();
