// Host overhead of kvxhost run: each example patch processed by the engine, against the
// sum of its modules' runBlock times, in the same run. Two engines run the patch in turn,
// one untimed (its whole processing time is reported) and one that times every runBlock
// call (their sum is what the modules cost alone). x_modules = processing / modules: 1.0
// would be a host that costs nothing. rtf is the real-time factor (audio seconds per
// second of processing). Loading libraries and creating instances are not timed; no
// files are written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Engine.h"
#include "EventLog.h"
#include "Patch.h"

namespace {

using Clock = std::chrono::steady_clock;

void HostOverhead(benchmark::State& state, const std::string& example) {
    kvxhost::engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    const auto patch = kvxhost::engine::loadPatch(std::string(EXAMPLES_DIR) + "/" + example + ".json", options);
    kvxhost::engine::EventLog noLog;  // counts, writes nothing

    Clock::duration processing{}, modules{};
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            kvxhost::engine::Engine engine(patch, noLog);
            state.ResumeTiming();
            const auto start = Clock::now();
            while (engine.step()) {
            }
            processing += Clock::now() - start;
            state.PauseTiming();
        }
        {
            kvxhost::engine::Engine engine(patch, noLog);
            engine.setTimeModules(true);
            while (engine.step()) {
            }
            modules += engine.moduleTime();
        }
        state.ResumeTiming();
        ++runs;
    }
    const double seconds = std::chrono::duration<double>(processing).count() / static_cast<double>(runs);
    state.counters["x_modules"] = std::chrono::duration<double>(processing) / std::chrono::duration<double>(modules);
    state.counters["rtf"] = static_cast<double>(patch.durationSamples) / patch.sampleRate / seconds;
    state.counters["us_per_block"] =
        seconds * 1e6 / static_cast<double>((patch.durationSamples + patch.blockSize - 1) / patch.blockSize);
}

BENCHMARK_CAPTURE(HostOverhead, hushkin_session, std::string("hushkin-session"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverhead, quorve_pulses, std::string("quorve-pulses"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverhead, marrowby_velocity, std::string("marrowby-velocity"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverhead, capsotte_learn, std::string("capsotte-learn"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverhead, lumbrel_or, std::string("lumbrel-or"))->Unit(benchmark::kMillisecond);

}  // namespace
