// The live window's redraw: from a pointer move that turns a Glimmox knob (sent through
// XTest to a test X server of the bench's own; timed from when the server has sent the
// event on) to the knob's new pixels in the window at the server (a round trip after
// them), against rendering that control alone onto a canvas after the same move (a second
// panel, off screen, played the same steps; after a pause as the window's render comes
// after waiting for the event, since a warm render of the knob is several times faster
// than a cold one on this kind of machine), in the same run.
// x_render = redraw latency / render time (medians): 1.0 would be a window that costs
// nothing beyond the render; the aim is at most 1.2. host_x_render leaves out what the X
// server and the scheduler take (waking on the event, the round trip): the host's own
// turns, from handling the event to handing the pixels over, against the render. Moves are spaced more than a display
// frame apart, what each left to draw drawn before the next, so the frame pacing never
// holds one back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Canvas.h"
#include "Engine.h"
#include "EventLog.h"
#include "LiveWindow.h"
#include "Panel.h"
#include "PanelStepper.h"
#include "Patch.h"
#include "Subprocess.h"
#include "X11Window.h"
#include "XServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kvxhost;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void LiveRedraw(benchmark::State& state) {
    kvx_test::XServer server;
    kvx_test::XUser user(server.display());
    kvx_test::ScratchFolder scratch;
    const nlohmann::json json = {
        {"duration", 3600},
        {"libraryPath", KVX_DIR},
        {"panel", {{"size", {60, 60}}, {"background", "#30343a"}, {"skins", std::string(EXAMPLES_DIR) + "/skins"}}},
        {"modules", {{"knob", {{"library", "Glimmox"}, {"rect", {10, 10, 40, 40}}}}}},
        {"inputs", {{"knob.Image", "knob.png"}}}};
    engine::PatchOptions options;
    const engine::Patch patch = engine::loadPatch(scratch.write("knob.json", json.dump()), options);
    engine::EventLog noLog;
    engine::Engine engine(patch, noLog);
    engine.step();
    engine::Engine offscreen(patch, noLog);  // the same control, drawn alone
    offscreen.step();
    const auto playAlone = [&](engine::GuiStep::Kind kind, float y) {
        engine::GuiStep step;
        step.kind = kind;
        step.point = {30, y};
        step.flags = 0x10;
        offscreen.panel()->step(step, 0);
        offscreen.step();
    };
    playAlone(engine::GuiStep::Kind::pointerDown, 40);
    live::PanelStepper stepper(*engine.panel(), [] { return int64_t{0}; });
    live::X11Window window;
    live::LiveWindow live(window, engine.panel(), {60, 60}, stepper);
    live.open();
    const auto settle = [&](std::chrono::milliseconds time) {
        const auto until = Clock::now() + time;
        while (Clock::now() < until) {
            live.wait(-1, std::chrono::milliseconds(1));
            live.turn();
            engine.step();
        }
    };
    settle(std::chrono::milliseconds(100));
    const auto place = window.screenPlace();
    user.moveTo(place.x + 30, place.y + 40);
    settle(std::chrono::milliseconds(30));
    user.press(1);
    settle(std::chrono::milliseconds(30));

    std::vector<double> latency, host, trip, render;
    int y = 40;
    bool failed = false;
    for (auto _ : state) {
        if (failed) continue;
        // What the last move left to draw (the knob's value coming back to it), drawn, and
        // then past the next frame's slot.
        settle(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t frames = live.framesDrawn();
        y = y == 40 ? 30 : 40;                   // ten pixels up, then back: a twentieth of the knob's turn
        user.moveTo(place.x + 30, place.y + y);  // returns once the server has sent the event
        const auto start = Clock::now();
        Clock::duration working{};
        while (live.framesDrawn() == frames) {
            if (Clock::now() - start > std::chrono::seconds(2)) {
                failed = true;
                break;
            }
            live.wait(-1, std::chrono::milliseconds(1));
            const auto turnStart = Clock::now();
            live.turn();
            engine.step();
            working += Clock::now() - turnStart;
        }
        const auto tripStart = Clock::now();
        (void)window.screenPlace();  // a round trip: the server has put the pixels
        const auto end = Clock::now();
        latency.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        host.push_back(std::chrono::duration<double, std::micro>(working).count());
        trip.push_back(std::chrono::duration<double, std::micro>(end - tripStart).count());

        playAlone(engine::GuiStep::Kind::pointerMove, static_cast<float>(y));
        graphics::Canvas alone(40, 40, 1);
        // As the window's render comes after waiting for the event: caches as cold.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto renderStart = Clock::now();
        offscreen.panel()->draw(alone, {10, 10, 50, 50});
        render.push_back(std::chrono::duration<double, std::micro>(Clock::now() - renderStart).count());
    }
    user.release(1);
    settle(std::chrono::milliseconds(30));
    if (failed) {
        state.SkipWithError("a move drew nothing");
        return;
    }
    const double l = median(latency), h = median(host), r = median(render);
    state.counters["latency_us"] = l;
    state.counters["host_us"] = h;
    state.counters["round_trip_us"] = median(trip);
    state.counters["render_us"] = r;
    state.counters["x_render"] = r > 0 ? l / r : 0.0;
    state.counters["host_x_render"] = r > 0 ? h / r : 0.0;
}

BENCHMARK(LiveRedraw)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
