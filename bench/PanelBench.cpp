// Frames per second drawing the demo panel (every drawn control, its skins loaded, the
// state its script leaves) through the built libraries onto a canvas at 1x and 2x, timed
// alternately in the same run with a plain loop that fills a canvas of the same size
// with Cairo: fps = frames per second (the fills' time left out), x_fill = fill time /
// frame time (one frame costs as much as 1 / x_fill plain fills).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <string>

#include "Canvas.h"
#include "Engine.h"
#include "EventLog.h"
#include "Panel.h"
#include "Patch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int framesPerRound = 8;

__attribute__((noinline)) void plainFill(cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0.19, 0.2, 0.23, 1.0);
    cairo_paint(cr);
    cairo_destroy(cr);
}

void DemoPanelFrames(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    kvxhost::engine::PatchOptions options;
    options.libraryFolders.push_back(KVX_DIR);
    const auto patch = kvxhost::engine::loadPatch(std::string(EXAMPLES_DIR) + "/demo-panel.json", options);
    kvxhost::engine::EventLog noLog;  // counts, writes nothing
    kvxhost::engine::Engine engine(patch, noLog);
    while (engine.step()) {
    }
    kvxhost::engine::Panel& panel = *engine.panel();
    const int width = static_cast<int>(std::ceil(patch.panel->width * static_cast<float>(scale)));
    const int height = static_cast<int>(std::ceil(patch.panel->height * static_cast<float>(scale)));
    kvxhost::graphics::Canvas canvas(width, height, scale);
    kvxhost::graphics::Canvas plain(width, height, scale);

    Clock::duration frames{}, fills{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < framesPerRound; ++i) panel.draw(canvas);
        cairo_surface_flush(canvas.surface());
        const auto t1 = Clock::now();
        for (int i = 0; i < framesPerRound; ++i) plainFill(plain.surface());
        cairo_surface_flush(plain.surface());
        const auto t2 = Clock::now();
        frames += t1 - t0;
        fills += t2 - t1;
    }
    const double frameSeconds = std::chrono::duration<double>(frames).count();
    const auto count = static_cast<double>(state.iterations() * framesPerRound);
    state.counters["fps"] = frameSeconds > 0 ? count / frameSeconds : 0;
    state.counters["x_fill"] = frameSeconds > 0 ? std::chrono::duration<double>(fills).count() / frameSeconds : 0;
    state.counters["pixels"] = width * height;
    engine.finish();
}

BENCHMARK(DemoPanelFrames)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
