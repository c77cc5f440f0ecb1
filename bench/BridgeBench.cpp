// The bridge to Windows libraries (kvxhost's bridge process under wine), in the same run
// as the Linux build of the same libraries doing the same work in process:
// - BridgeEmptyBlock: runBlock of a block with no events on Quorve's processor (it does
//   next to nothing with one), through the bridge and in process: the hand-off's round
//   trip. Counters: us_median, us_p99 (through the bridge), linux_us_median, x_linux
//   (median over median).
// - BridgeSession/64, /256: the hushkin session (mixer, gain processor, mute and solo GUI,
//   gate) run by the engine at that block size with the DLLs and with the Linux libraries:
//   us_per_block each, x_linux, and period_load (time per block over the block's length
//   in real time at 48 kHz: below 1 keeps up).
// - BridgeStart: a DLL loaded and its factory asked for (a bridge process started under a
//   running wineserver), against dlopen of the Linux build: ms_per_load, linux_ms_per_load.
// They need the Windows build (build-windows/kvx) and wine; without them they are skipped.
// The wine prefix is the tests' (build/wine-prefix) unless KVX_WINEPREFIX names another.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Engine.h"
#include "EventLog.h"
#include "IMpPlugin.h"
#include "InterfaceIds.h"
#include "Library.h"
#include "Patch.h"
#include "RecordingHost.h"

namespace {

using Clock = std::chrono::steady_clock;

bool bridgeReady(benchmark::State& state) {
    setenv("KVX_WINEPREFIX", KVX_BENCH_WINEPREFIX, 0);
    if (access((std::string(KVX_WINDOWS_DIR) + "/Quorve.kvx").c_str(), R_OK) != 0) {
        state.SkipWithError("no Windows build: cmake --preset windows && cmake --build --preset windows");
        return false;
    }
    return true;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Times `blocks` empty blocks of Quorve's processor from the library at path.
std::vector<double> emptyBlocks(const std::string& path, int blocks) {
    kvxhost::Library library(path);
    kvx_test::RecordingHost host;
    void* made = nullptr;
    library.factory()->createWithHost(u"My Quorve", 0, host.unknown(), &made);
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;
    static_cast<gmpi::IMpUnknown*>(made)->queryInterface(gmpi::MP_IID_PLUGIN2, plugin.put());
    static_cast<gmpi::IMpUnknown*>(made)->release();
    plugin->activate();
    std::vector<double> times;
    times.reserve(static_cast<size_t>(blocks));
    for (int i = 0; i < blocks; ++i) {
        const auto start = Clock::now();
        plugin->runBlock(64, nullptr);
        times.push_back(micros(Clock::now() - start));
        host.clear();
    }
    return times;
}

void BridgeEmptyBlock(benchmark::State& state) {
    if (!bridgeReady(state)) return;
    std::vector<double> bridged, linux;
    for (auto _ : state) {
        const auto b = emptyBlocks(std::string(KVX_WINDOWS_DIR) + "/Quorve.kvx", 4000);
        const auto l = emptyBlocks(std::string(KVX_DIR) + "/Quorve.kvx", 4000);
        bridged.insert(bridged.end(), b.begin() + 100, b.end());  // the first blocks set up
        linux.insert(linux.end(), l.begin() + 100, l.end());
    }
    state.counters["us_median"] = percentile(bridged, 0.5);
    state.counters["us_p99"] = percentile(bridged, 0.99);
    state.counters["linux_us_median"] = percentile(linux, 0.5);
    state.counters["x_linux"] = percentile(bridged, 0.5) / percentile(linux, 0.5);
}
BENCHMARK(BridgeEmptyBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

double sessionMicrosPerBlock(const std::string& folder, int64_t blockSize, int64_t* blocks) {
    kvxhost::engine::PatchOptions options;
    options.libraryFolders.push_back(folder);
    options.blockSize = blockSize;
    const auto patch = kvxhost::engine::loadPatch(std::string(EXAMPLES_DIR) + "/hushkin-session.json", options);
    kvxhost::engine::EventLog noLog;
    kvxhost::engine::Engine engine(patch, noLog);
    const auto start = Clock::now();
    while (engine.step()) {
    }
    *blocks = (patch.durationSamples + patch.blockSize - 1) / patch.blockSize;
    return micros(Clock::now() - start) / static_cast<double>(*blocks);
}

void BridgeSession(benchmark::State& state) {
    if (!bridgeReady(state)) return;
    const int64_t blockSize = state.range(0);
    double bridged = 0, linux = 0;
    int64_t blocks = 0, runs = 0;
    for (auto _ : state) {
        bridged += sessionMicrosPerBlock(KVX_WINDOWS_DIR, blockSize, &blocks);
        linux += sessionMicrosPerBlock(KVX_DIR, blockSize, &blocks);
        ++runs;
    }
    bridged /= static_cast<double>(runs);
    linux /= static_cast<double>(runs);
    state.counters["us_per_block"] = bridged;
    state.counters["linux_us_per_block"] = linux;
    state.counters["x_linux"] = bridged / linux;
    state.counters["period_load"] = bridged / (static_cast<double>(blockSize) / 48000.0 * 1e6);
}
BENCHMARK(BridgeSession)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

void BridgeStart(benchmark::State& state) {
    if (!bridgeReady(state)) return;
    { kvxhost::Library warm(std::string(KVX_WINDOWS_DIR) + "/Tickwen.kvx"); }  // the server runs from here on
    Clock::duration bridged{}, linux{};
    int64_t loads = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        { kvxhost::Library library(std::string(KVX_WINDOWS_DIR) + "/Tickwen.kvx"); }
        bridged += Clock::now() - start;
        start = Clock::now();
        { kvxhost::Library library(std::string(KVX_DIR) + "/Tickwen.kvx"); }
        linux += Clock::now() - start;
        ++loads;
    }
    state.counters["ms_per_load"] = micros(bridged) / 1000.0 / static_cast<double>(loads);
    state.counters["linux_ms_per_load"] = micros(linux) / 1000.0 / static_cast<double>(loads);
}
BENCHMARK(BridgeStart)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
