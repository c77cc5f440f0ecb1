// The host's floating-point rule (flush-to-zero and denormals-are-zero, set for each block
// and the thread's own control word restored after it): what setting it costs a block, and
// what it saves on subnormal input. A gain of 1 over a block of 64 samples, against the same
// loop without the rule, on normal input and on subnormal input; the ratio of each pair is
// the figure (rule / plain), measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FloatEnvironment.h"

namespace {

constexpr int32_t blockSize = 64;

std::vector<float> input(bool subnormal) {
    std::vector<float> samples(blockSize);
    for (int32_t i = 0; i < blockSize; ++i) {
        if (subnormal) {
            const uint32_t bits = 1u + static_cast<uint32_t>(i) * 1000u;  // spread over the subnormals
            std::memcpy(&samples[static_cast<size_t>(i)], &bits, 4);
        } else {
            samples[static_cast<size_t>(i)] = static_cast<float>(i % 7) * 0.1f - 0.3f;
        }
    }
    return samples;
}

__attribute__((noinline)) void gain(const float* in, float* out, float g) {
    for (int32_t i = 0; i < blockSize; ++i) out[i] = in[i] * g;
}

void plainBlock(benchmark::State& state) {
    const std::vector<float> in = input(state.range(0) != 0);
    std::vector<float> out(blockSize);
    volatile float g = 1.0f;
    for (auto _ : state) {
        gain(in.data(), out.data(), g);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(plainBlock)->ArgName("subnormal")->Arg(0)->Arg(1);

void blockUnderTheHostsRule(benchmark::State& state) {
    const std::vector<float> in = input(state.range(0) != 0);
    std::vector<float> out(blockSize);
    volatile float g = 1.0f;
    for (auto _ : state) {
        const kvxhost::realtime::AudioFloatScope rule;
        gain(in.data(), out.data(), g);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(blockUnderTheHostsRule)->ArgName("subnormal")->Arg(0)->Arg(1);

}  // namespace
