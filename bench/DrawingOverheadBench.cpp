// The host's own overhead in drawing: a small panel of the drawn controls (Keplow's
// keyboard, Tarnwell, a Glimmox knob, Strovel's X/Y pad with its BMP mask) rendered
// through the modules and the host's drawing services, against Cairo replaying the
// operations that same render produced, timed alternately in the same run:
// ratio = host time / replay time (target: at most 1.3), at 1x and 2x; fps is the
// panel's frame rate through the host.
//
// Why a Cairo recording surface: it keeps exactly what the services asked of Cairo
// (paths, sources, clips, glyphs, images) after every step of the host's own (object
// tables, colour conversion, Pango layout and shaping, bitmap parts) and of the
// modules', and replaying it does Cairo's drawing with none of that. It is a strict
// yardstick: the replay goes to Cairo's surface layer directly, so Cairo's own front
// end (building paths through the context's transform, saving and restoring state)
// counts as the host's, though a program calling Cairo by hand would pay it too; and
// text is replayed as positioned glyphs, so Pango's rendering counts as the host's.
// no_pixels_us is the panel through the host with everything clipped away before any
// pixel is touched: modules, host and Cairo's front end alone, nearly all of the
// difference. Cairo replays a recording source through an intermediate image of the
// panel, one composite more than the host's render: composite_us measures that alone.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../host/graphics/DrawnControl.h"
#include "Canvas.h"
#include "GraphicsServices.h"
#include "GuiPinValues.h"
#include "IMpUserInterface.h"
#include "Library.h"
#include "SkinFolders.h"
#include "SkinGuiHost.h"

namespace {

using namespace kvxhost::graphics;
using Clock = std::chrono::steady_clock;
using kvx_test::deliver;
using kvx_test::Pin;

// Each control is arranged at the origin and drawn at its place on the panel through the
// context's origin, as the controls rely on (they clip to, or lay text out in, their
// layout rectangle in the context's coordinates).
struct Control {
    const char* library;
    gmpi::Point at;
    gmpi::Size size;
    std::vector<Pin> pins;
};

constexpr float panelWidth = 440.0f, panelHeight = 100.0f;

const Control controls[] = {
    {"Keplow", {0, 0}, {140, 48}, {}},
    {"Tarnwell",
     {150, 0},
     {120, 24},
     {{2, u"FF3060A0"},
      {1, u"FF102040"},
      {4, u"FFFFFF"},
      {5, u"Arial"},
      {6, int32_t{12}},
      {14, int32_t{6}},
      {10, u"Off, Low, High"},
      {9, int32_t{1}}}},
    {"Glimmox", {280, 0}, {40, 40}, {{1, u"knob.png"}, {0, 0.4f}}},
    {"Strovel", {330, 0}, {100, 100}, {{1, u"xyknob.bmp"}, {10, 0.3f}, {11, 0.7f}}},
};

// The panel: each control made through its library's factory and placed at its rectangle.
class Panel {
public:
    Panel()
        : skins_(std::make_shared<SkinFolders>(std::vector<std::string>{std::string(EXAMPLES_DIR) + "/skins"})),
          services_(log_, skins_), guiHost_(skins_, log_) {
        guiHost_.offerGuiHost = false;
        for (const Control& c : controls) {
            libraries_.push_back(std::make_unique<kvxhost::Library>(std::string(KVX_DIR) + "/" + c.library + ".kvx"));
            const std::string name(c.library);
            guis_.push_back(std::make_unique<DrawnControl>(services_, *libraries_.back()->factory(),
                                                           std::u16string(name.begin(), name.end()),
                                                           guiHost_.unknown()));
            for (const Pin& pin : c.pins) deliver(guis_.back()->gui(), pin);
            guis_.back()->place({0.0f, 0.0f, c.size.width, c.size.height});
        }
    }
    ~Panel() {
        for (auto& gui : guis_) gui->close();
        guis_.clear();
    }

    // Every control, clipped to its rectangle, as a host draws a panel; shifted far off
    // the canvas, everything is clipped away before any pixel is touched.
    bool render(Canvas& canvas, bool offCanvas = false) {
        const float away = offCanvas ? 1e6f : 0.0f;
        bool clean = true;
        for (size_t i = 0; i < guis_.size(); ++i)
            clean = guis_[i]->render(canvas, {-controls[i].at.x - away, -controls[i].at.y}).clean() && clean;
        return clean;
    }

private:
    std::shared_ptr<GraphicsLog> log_ = std::make_shared<GraphicsLog>();
    std::shared_ptr<SkinFolders> skins_;
    GraphicsServices services_;
    SkinGuiHost guiHost_;
    std::vector<std::unique_ptr<kvxhost::Library>> libraries_;
    std::vector<std::unique_ptr<DrawnControl>> guis_;
};

void paint(Canvas& target, cairo_surface_t* source) {
    cairo_t* cr = cairo_create(target.surface());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target.surface());
}

void BM_DrawingOverhead(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    const auto width = static_cast<int32_t>(panelWidth * scale), height = static_cast<int32_t>(panelHeight * scale);
    Panel panel;
    Canvas canvas(width, height, scale);
    if (!panel.render(canvas)) {  // loads the skins: what follows is drawing alone
        state.SkipWithError("a control left something behind in render");
        return;
    }
    const std::unique_ptr<Canvas> recorded = Canvas::recording(width, height, scale);
    panel.render(*recorded);
    Canvas image(width, height, scale);  // a finished panel, for the composite alone
    paint(image, recorded->surface());

    Clock::duration host{}, replay{}, composite{}, noPixels{};
    int64_t frames = 0;
    const Rgba clear{0, 0, 0, 0};
    for (auto _ : state) {
        canvas.fill(clear);
        auto t0 = Clock::now();
        panel.render(canvas);
        cairo_surface_flush(canvas.surface());
        host += Clock::now() - t0;

        canvas.fill(clear);
        t0 = Clock::now();
        paint(canvas, recorded->surface());
        replay += Clock::now() - t0;

        canvas.fill(clear);
        t0 = Clock::now();
        paint(canvas, image.surface());
        composite += Clock::now() - t0;

        t0 = Clock::now();
        panel.render(canvas, true);
        noPixels += Clock::now() - t0;
        ++frames;
    }
    const auto us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(frames);
    };
    state.counters["host_us"] = us(host);
    state.counters["replay_us"] = us(replay);
    state.counters["composite_us"] = us(composite);
    state.counters["no_pixels_us"] = us(noPixels);
    state.counters["fps"] = 1e6 / us(host);
    state.counters["ratio"] = us(host) / us(replay);
}
BENCHMARK(BM_DrawingOverhead)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMicrosecond);

}  // namespace
