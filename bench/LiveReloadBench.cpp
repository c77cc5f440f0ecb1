// Hot reload in the live host on the hushkin session: the time from a rebuilt library's
// file being renamed into place to its processors playing, for DSP_Hushkin8 (the eight-
// channel gain processor) and GUI_Hushkin8 (the mute/solo GUI), each replaced by a fresh
// copy of its own build. The session runs headless on the dummy clock in real time; each
// library is replaced five times and the median is reported (ms_to_audio), with the part
// that is the watch's fixed settling time (settle_ms) and the rest: the child that tries
// the file (kvxhost started again, a few blocks played), the copy, the load and the
// instances made again (ms_after_settle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DummyDriver.h"
#include "EventLog.h"
#include "LiveSession.h"
#include "Patch.h"
#include "Subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kvxhost;
namespace fs = std::filesystem;

void LiveReload(benchmark::State& state, const std::string& library) {
    kvx_test::ScratchFolder scratch;
    for (const char* name : {"Tickwen", "Brannock", "DSP_Hushkin8", "GUI_Hushkin8"})
        for (const char* extension : {".kvx", ".json"})
            fs::copy_file(std::string(KVX_DIR) + "/" + name + extension, scratch.file(std::string(name) + extension));
    engine::PatchOptions options;
    options.libraryFolders = {scratch.path()};
    options.durationSeconds = 600;
    const engine::Patch patch = engine::loadPatch(std::string(EXAMPLES_DIR) + "/hushkin-session.json", options);

    engine::EventLog noLog;
    live::audio::DummyClock clock;
    clock.speed = 1;
    live::audio::DummyDriver driver(clock);
    live::audio::AudioDriverConfig config;
    config.periodFrames = 256;
    live::LiveSettings settings;
    settings.showWindow = false;
    settings.reload = live::reload::ReloadSettings{};
    settings.reload->kvxhost = KVXHOST;  // the trial child is kvxhost started again
    const auto settle = settings.reload->settle;
    live::LiveSession session(patch, noLog, driver, config, settings);
    session.start();
    std::vector<double> times;
    const std::string file = scratch.file(library + ".kvx");
    for (auto _ : state) {
        for (int n = 0; n < 5; ++n) {
            const int32_t before = session.reloader()->reloaded();
            fs::copy_file(std::string(KVX_DIR) + "/" + library + ".kvx", file + ".new");
            const auto replaced = Clock::now();
            fs::rename(file + ".new", file);
            while (session.reloader()->reloaded() == before && session.reloader()->refused() == 0)
                session.turn(std::chrono::milliseconds(1));
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - replaced).count());
        }
    }
    session.stop();
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["ms_to_audio"] = median;
    state.counters["settle_ms"] = static_cast<double>(settle.count());
    state.counters["ms_after_settle"] = median - static_cast<double>(settle.count());
    state.counters["refused"] = static_cast<double>(session.reloader()->refused());
}

BENCHMARK_CAPTURE(LiveReload, DSP_Hushkin8, std::string("DSP_Hushkin8"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LiveReload, GUI_Hushkin8, std::string("GUI_Hushkin8"))->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
