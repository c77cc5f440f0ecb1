// The live host's callback on the hushkin session: the audio thread's whole callback time
// (taking the user interface's records, running the blocks, passing back what the
// processors told, the meter and the watch) against the modules' own runBlock time, the
// same ratio as HostOverhead gives offline, measured in the same run with the same block
// size and the same way: one session untimed for the callbacks, one that times every
// runBlock for the modules. live_vs_offline = x_modules_live / x_modules_offline: at most
// 1.1 is the aim. 100 000 periods on the dummy clock as fast as it goes, the
// user-interface side turning on its own thread meanwhile; worst_us is the longest single
// callback of the untimed session (preemption by other processes included: it is the wall
// clock).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "DummyDriver.h"
#include "Engine.h"
#include "EventLog.h"
#include "LiveSession.h"
#include "Patch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kvxhost;

double offlineRatio(const engine::Patch& patch) {
    engine::EventLog noLog;
    Clock::duration processing{}, modules{};
    {
        engine::Engine engine(patch, noLog);
        const auto start = Clock::now();
        while (engine.step()) {
        }
        processing = Clock::now() - start;
    }
    {
        engine::Engine engine(patch, noLog);
        engine.setTimeModules(true);
        while (engine.step()) {
        }
        modules = engine.moduleTime();
    }
    return std::chrono::duration<double>(processing) / std::chrono::duration<double>(modules);
}

void LiveCallback(benchmark::State& state) {
    const auto period = static_cast<int32_t>(state.range(0));
    constexpr int64_t periods = 100000;
    engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    options.blockSize = period;
    options.durationSeconds = static_cast<double>(periods * period) / 48000.0;
    engine::Patch patch = engine::loadPatch(std::string(EXAMPLES_DIR) + "/hushkin-session.json", options);
    patch.durationSamples = periods * period;

    const double offline = offlineRatio(patch);
    const auto play = [&](bool timeModules) {
        engine::EventLog noLog;
        live::audio::DummyClock clock;
        clock.speed = 0;
        clock.frameLimit = patch.durationSamples;
        live::audio::DummyDriver driver(clock);
        live::audio::AudioDriverConfig config;
        config.periodFrames = period;
        live::LiveSettings settings;
        settings.showWindow = false;
        settings.timeModules = timeModules;
        live::LiveSession session(patch, noLog, driver, config, settings);
        session.start();
        while (session.turn(std::chrono::milliseconds(1))) {
        }
        session.stop();
        return session.status();
    };
    live::LiveStatus status, timed;
    for (auto _ : state) {
        status = play(false);
        state.PauseTiming();
        timed = play(true);
        state.ResumeTiming();
    }
    // The timed session's shares are of its own callback time, which its mean load gives.
    double moduleShare = 0;
    for (const auto& share : timed.moduleShares) moduleShare += share.second;
    const double moduleLoad = moduleShare * timed.meanLoad;
    const double live = moduleLoad > 0 ? status.meanLoad / moduleLoad : 0.0;
    const double periodUs = 1e6 * period / 48000.0;
    state.counters["x_modules_live"] = live;
    state.counters["x_modules_offline"] = offline;
    state.counters["live_vs_offline"] = live / offline;
    state.counters["mean_us"] = status.meanLoad * periodUs;
    state.counters["worst_us"] = status.worstLoad * periodUs;
    state.counters["periods"] = static_cast<double>(status.periods);
    state.counters["watch_findings"] = static_cast<double>(status.violations);
}

BENCHMARK(LiveCallback)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
