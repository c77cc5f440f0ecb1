// Processor framework costs: an idle instance's runBlock, PinValue dispatch, and
// Tickwen's routine against a plain loop computing the same square wave.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "EventList.h"
#include "InterfaceIds.h"
#include "LoadedLibrary.h"
#include "ProcessorHostObject.h"

namespace {

// A host that answers and records nothing, so only the library's work is timed.
class SilentHost final : public kvxhost::ProcessorHostObject {
public:
    // blockSize is a base-class member set here before any library sees the host; the benchmarks
    // still pass their own sample count to each runBlock.
    SilentHost() { blockSize = 256; }

private:
    // Every callback returns 0 and records nothing, so the only host cost inside the timed loops
    // is the virtual call itself.
    int32_t onPinValue(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t onPinStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t onRequestSleep() override { return 0; }
    int32_t onGuiMessage(int32_t, int32_t, const void*) override { return 0; }
};

// Loading, creation and activate happen before the loop, so only runBlock with no events (a null
// event list) is timed.
void idleRunBlock(benchmark::State& state) {
    kvx_test::LoadedLibrary lib("Quorve");
    SilentHost host;
    auto plugin = lib.createProcessor(u"My Quorve", host.unknown());
    plugin->activate();
    for (auto _ : state) plugin->runBlock(64, nullptr);
    // A counter of iterations with kIsRate and kInvert reports seconds per iteration. For example,
    // 1,000,000 iterations in 0.02 s gives 2e-8, which prints as 20n.
    state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(idleRunBlock)->Unit(benchmark::kNanosecond);

void pinValueDispatch(benchmark::State& state) {
    kvx_test::LoadedLibrary lib("Quorve");
    SilentHost host;
    auto plugin = lib.createProcessor(u"My Quorve", host.unknown());
    plugin->activate();
    kvx_test::EventList events;
    constexpr int32_t eventCount = 64;
    // This puts one event at each position 0 to 63, all inside the 64-sample block, so every
    // runBlock dispatches 64 events on pin 2.
    for (int32_t t = 0; t < eventCount; ++t) events.value(t, 2, t);  // pulse length: no pulse, only dispatch
    // The same chain head is passed to every runBlock in the loop.
    const gmpi::TimedEvent* first = events.first();
    for (auto _ : state) plugin->runBlock(64, first);
    // Items are counted per event, not per block, so the reported rate is in events.
    state.SetItemsProcessed(state.iterations() * eventCount);
    // Inverted rate over events: 1000 iterations × 64 = 64,000 events in 0.0064 s gives 1e-7 s per
    // event.
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(state.iterations() * eventCount),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(pinValueDispatch)->Unit(benchmark::kNanosecond);

// The same square wave as Tickwen, written as a plain loop.
struct PlainSquare {
    // The period and halfPeriod are in samples. The phase counts samples since the gate opened and
    // wraps at the period.
    double period, halfPeriod, phase = 0.0;
    void run(const float* gate, float* out, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // A closed gate resets the phase, so the next open sample starts again in the +0.5
            // half.
            if (gate[i] <= 0.0f) {
                phase = 0.0;
                out[i] = 0.0f;
                continue;
            }
            // The phase is advanced before the test, so the first open sample has phase 1. With a
            // period of 109.09 and a half of 54.55, phases 1 to 54 give +0.5, 55 to 109 give -0.5,
            // and then 110 wraps to 0.91.
            phase += 1.0;
            if (phase >= period) phase -= period;
            out[i] = phase >= halfPeriod ? -0.5f : 0.5f;
        }
    }
};

// Both in one benchmark so the ratio comes from the same run on the same buffers.
void tickwenAgainstPlainLoop(benchmark::State& state) {
    // The block size is taken from the registered Arg, 64 or 256.
    const auto blockSize = static_cast<int32_t>(state.range(0));
    kvx_test::LoadedLibrary lib("Tickwen");
    SilentHost host;
    auto plugin = lib.createProcessor(u"Tickwen", host.unknown());
    std::vector<float> gate(static_cast<size_t>(blockSize), 1.0f), frequency(static_cast<size_t>(blockSize), 44.0f),
        out(static_cast<size_t>(blockSize)), plainOut(static_cast<size_t>(blockSize));
    // Buffers are bound by index before activate, and the plugin reads and writes them in place on
    // each runBlock.
    plugin->bindBuffer(0, gate.data());
    plugin->bindBuffer(1, frequency.data());
    plugin->bindBuffer(2, out.data());
    plugin->activate();
    kvx_test::EventList start;
    // A startup event plus streaming flags at position 0 (pin 0 on, pin 1 off) are delivered in
    // one untimed block before measuring.
    start.startup(0).streaming(0, 0, true).streaming(0, 1, false);
    plugin->runBlock(blockSize, start.first());
    // The plain loop uses 48000 / 440 = 109.09 samples per period, with half of that, 54.55.
    PlainSquare plain{48000.0 / 440.0, 48000.0 / 880.0};

    using Clock = std::chrono::steady_clock;
    Clock::duration pluginTime{}, plainTime{};
    // Both sides are timed with steady_clock around 64 blocks each, rather than by the framework's
    // timer.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int r = 0; r < 64; ++r) plugin->runBlock(blockSize, nullptr);
        const auto t1 = Clock::now();
        for (int r = 0; r < 64; ++r) plain.run(gate.data(), plainOut.data(), blockSize);
        // plainOut is never read, so DoNotOptimize and ClobberMemory stop the compiler from
        // discarding the plain loop's stores.
        benchmark::DoNotOptimize(plainOut.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        pluginTime += t1 - t0;
        plainTime += t2 - t1;
    }
    // Samples equal iterations × 64 × blockSize. For example, 100 iterations at 256 give
    // 1,638,400.
    const double samples = static_cast<double>(state.iterations()) * 64.0 * blockSize;
    state.counters["tickwen_ns_per_sample"] = std::chrono::duration<double, std::nano>(pluginTime).count() / samples;
    state.counters["plain_ns_per_sample"] = std::chrono::duration<double, std::nano>(plainTime).count() / samples;
    // A ratio above 1 means Tickwen took longer than the plain loop over the same samples.
    state.counters["ratio"] =
        std::chrono::duration<double>(pluginTime).count() / std::chrono::duration<double>(plainTime).count();
}
BENCHMARK(tickwenAgainstPlainLoop)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
