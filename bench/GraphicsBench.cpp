// Drawing costs. One Keplow and one Tarnwell render through the built libraries (the
// wrapper layer) against the same host calls made here on the raw interfaces, both into
// the recording graphics services in counting mode, timed alternately in the same run:
// x_plain = raw time / wrapped time (1.0: the wrappers cost nothing; 0.9: 10% more),
// calls = host calls per render. And linearToSrgbByte over a buffer against an sRGB
// encoder built on powf: x_powf = powf time / table time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Colour.h"
#include "ColourTables.h"
#include "GraphicsHarness.h"
#include "InterfaceIds.h"
#include "Utf16ToUtf8.h"

namespace {

using namespace gmpi_gui_api;
using Clock = std::chrono::steady_clock;
// Each timed span covers 32 renders, so the clock's resolution is small against the span it
// measures.
constexpr int rendersPerRound = 32;

// Releases only non-null pointers, so an out pointer that a create call left null is skipped.
template <class T>
void release(T* object) {
    if (object != nullptr) object->release();
}

// Asks the surface for its drawing-context interface; both raw renders release the returned
// pointer when they finish.
IDrawingContext* contextOf(gmpi::IMpUnknown* surface) {
    void* out = nullptr;
    surface->queryInterface(gmpi::MP_IID_DRAWING_CONTEXT, &out);
    return static_cast<IDrawingContext*>(out);
}

// Keplow's render, written on the raw interfaces.
__attribute__((noinline)) void rawKeplow(gmpi::IMpUnknown* surface, const gmpi::Rect& layout) {
    IDrawingContext* g = contextOf(surface);
    // m is one seventh of the width, one white key: for the 102-wide layout, m ≈ 14.57.
    const float w = layout.right - layout.left, h = layout.bottom - layout.top, m = w * 0.14285715f;
    // Each key makes its own two brushes and releases both before returning, so no object stays
    // live across renders, which compare checks at the end.
    const auto key = [&](const gmpi::Rect& r) {
        const Color body = gmpi_gui::colourFromBytes(20, 22, 20), outline = gmpi_gui::colourFromBytes(205, 176, 128);
        ISolidColorBrush* fill = nullptr;
        g->createSolidColorBrush(&body, &fill);
        g->fillRectangle(&r, fill);
        ISolidColorBrush* line = nullptr;
        g->createSolidColorBrush(&outline, &line);
        g->drawRectangle(&r, line, 0.67f, nullptr);
        release(line);
        release(fill);
    };
    // Seven white keys side by side, each shifted up and left by 0.57.
    for (int i = 0; i < 7; ++i) {
        const float left = static_cast<float>(i) * m;
        key({left - 0.57f, -0.57f, left + m - 0.57f, h - 0.57f});
    }
    // Five black keys, each 11.17 wide and centred on the boundary after slots 0, 1, 3, 4 and 5:
    // for slot 0 with m ≈ 14.57, left ≈ 8.99 and right ≈ 20.16.
    for (int slot : {0, 1, 3, 4, 5}) {
        const float left = static_cast<float>(slot + 1) * m - 5.585f;
        key({left, -0.57f, left + 11.17f, 8.43f});
    }
    release(g);
}

// One set of looks serves both sides: TarnwellRender delivers these values to the library's pins,
// and rawTarnwell draws from the same fields.
struct TarnwellLooks {
    std::u16string top = u"FF4040", bottom = u"402020", text = u"FFFFFF", font = u"Arial", item = u"Medium";
    int32_t radius = 6, size = 12;
};

// Tarnwell's render, written on the raw interfaces (the same conversions included).
__attribute__((noinline)) void rawTarnwell(gmpi::IMpUnknown* surface, const gmpi::Rect& layout,
                                           const TarnwellLooks& l) {
    IDrawingContext* g = contextOf(surface);
    const Color textColour = gmpi_gui::colourFromText(l.text);
    ISolidColorBrush* textBrush = nullptr;
    g->createSolidColorBrush(&textColour, &textBrush);
    const Color top = gmpi_gui::colourFromText(l.top);
    // An empty bottom colour falls back to the top one, which gives a flat fill.
    const Color bottom = l.bottom.empty() ? top : gmpi_gui::colourFromText(l.bottom);
    const auto w = static_cast<int32_t>(layout.right - layout.left),
               h = static_cast<int32_t>(layout.bottom - layout.top);
    // The corner radius is clamped to half the integer width and height; for 120×24 with radius 6,
    // min(6, 60, 12) = 6.
    const int32_t r = std::min({l.radius, w / 2, h / 2});
    const auto f = [](int32_t v) { return static_cast<float>(v); };
    // Each corner arc ends at (x, y) with radius r on both axes.
    const auto arc = [&](int32_t x, int32_t y) { return ArcSegment{{f(x), f(y)}, {f(r), f(r)}, 1.5707964f, 1, 0}; };
    IDrawingFactory* factory = nullptr;
    g->getFactory(&factory);
    IPathGeometry* path = nullptr;
    factory->createPathGeometry(&path);
    IGeometrySink* sink = nullptr;
    path->open(&sink);
    // The outline starts at (0, r) and runs through all four corners and three edges; the last arc
    // ends at (0, h − r), where the figure is ended.
    sink->beginFigure({0, f(r)}, 0);
    ArcSegment a = arc(r, 0);
    sink->addArc(&a);
    sink->addLine({f(w - r), 0});
    a = arc(w, r);
    sink->addArc(&a);
    sink->addLine({f(w), f(h - r)});
    a = arc(w - r, h);
    sink->addArc(&a);
    sink->addLine({f(r), f(h)});
    a = arc(0, h - r);
    sink->addArc(&a);
    sink->endFigure(1);
    sink->close();
    // The sink is released once closed, before the path is filled.
    release(sink);
    // Two stops, top at 0 and bottom at 1, along a vertical line from (1, 0) to (1, h).
    const GradientStop stops[2] = {{0, top}, {1, bottom}};
    IGradientStopCollection* collection = nullptr;
    g->createGradientStopCollection(stops, 2, &collection);
    const LinearGradientBrushProperties line{{1, 0}, {1, f(h)}};
    const BrushProperties properties{1, identityMatrix};
    ILinearGradientBrush* gradient = nullptr;
    g->createLinearGradientBrush(&line, &properties, collection, &gradient);
    // The brush is made, so the stop collection is released straight away.
    release(collection);
    g->fillGeometry(path, gradient, nullptr);
    ITextFormat* format = nullptr;
    // The font name is converted to UTF-8 on every render, as part of the work being compared.
    factory->createTextFormat(gmpi_gui::toUtf8(l.font).c_str(), nullptr, 400, 0, 5, static_cast<float>(l.size), nullptr,
                              &format);
    format->setParagraphAlignment(2);
    format->setTextAlignment(2);
    textBrush->setColor(&textColour);
    const std::string text = gmpi_gui::toUtf8(l.item);
    // The text is laid out in the whole layout rectangle.
    g->drawText(text.data(), static_cast<uint32_t>(text.size()), format, &layout, textBrush, 0);
    // Every object this render created is released, so the harness's live-object list stays empty.
    release(format);
    release(gradient);
    release(path);
    release(factory);
    release(textBrush);
    release(g);
}

template <class Raw>
void compare(benchmark::State& state, kvx_test::GraphicsHarness& h, const gmpi::Rect& layout, Raw raw) {
    // In counting mode, calls are counted but not recorded and objects are recycled, so the timing
    // is not spent on keeping a log.
    h.graphics.recordCalls = false;
    h.graphics.recycleObjects = true;
    h.arrange(layout.left, layout.top, layout.right, layout.bottom);
    // One context serves every render in both loops and is released after the counters are set.
    IDrawingContext* context = h.graphics.newContext();
    Clock::duration wrapped{}, plain{};
    int64_t calls = 0;
    for (auto _ : state) {
        // The call count is read only around the library's renders, so calls counts the wrapped
        // path alone.
        const int64_t before = h.graphics.callCount();
        const auto t0 = Clock::now();
        for (int i = 0; i < rendersPerRound; ++i) h.gfx->render(context);
        const auto t1 = Clock::now();
        calls += h.graphics.callCount() - before;
        for (int i = 0; i < rendersPerRound; ++i) raw(context);
        const auto t2 = Clock::now();
        wrapped += t1 - t0;
        plain += t2 - t1;
        // The reported manual time is the wrapped renders alone; the raw time appears only in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double renders = static_cast<double>(state.iterations()) * rendersPerRound;
    state.counters["wrapped_ns"] = std::chrono::duration<double, std::nano>(wrapped).count() / renders;
    state.counters["raw_ns"] = std::chrono::duration<double, std::nano>(plain).count() / renders;
    // If wrapped renders take 1000 ns and raw ones 900 ns, x_plain is 0.9.
    state.counters["x_plain"] =
        std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(wrapped).count();
    state.counters["calls"] = static_cast<double>(calls) / renders;
    // Faults or leftover objects mark the run as an error after the counters are already set.
    if (!h.graphics.faults().empty() || h.graphics.liveObjects().size() != 0)
        state.SkipWithError("render left objects");
    context->release();
}

void KeplowRender(benchmark::State& state) {
    kvx_test::GraphicsHarness h{"Keplow", u"Keplow"};
    const gmpi::Rect layout{0, 0, 102, 30};
    compare(state, h, layout, [&](gmpi::IMpUnknown* surface) { rawKeplow(surface, layout); });
}

void TarnwellRender(benchmark::State& state) {
    kvx_test::GraphicsHarness h{"Tarnwell", u"Tarnwell"};
    const TarnwellLooks looks;
    h.set(2, looks.top);
    h.set(1, looks.bottom);
    h.set(4, looks.text);
    h.set(5, looks.font);
    h.set(6, looks.size);
    h.set(14, looks.radius);
    // The list's second entry, "Medium", is the same item text that rawTarnwell draws.
    h.set(10, std::u16string(u"Low, Medium, High"));
    h.set(9, int32_t{1});
    const gmpi::Rect layout{0, 0, 120, 24};
    compare(state, h, layout, [&](gmpi::IMpUnknown* surface) { rawTarnwell(surface, layout, looks); });
}

// The encoder linearToSrgbByte replaces: the sRGB curve evaluated with powf, rounded.
__attribute__((noinline)) uint8_t powfEncode(float x) {
    // Zero, negative values and NaN all fail this test and encode as 0.
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    // Below 0.0031308 the curve is linear; above it, it is the 1/2.4 power.
    const float c = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    // Adding 0.5 before truncation rounds: x = 0.5 gives c ≈ 0.7354, and 0.7354 × 255 + 0.5 ≈
    // 188.0, so the result is 188.
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

// Values in a scattered order (arg 0: every comparison a coin toss for the branch
// predictor) or as a ramp (arg 1: neighbouring pixels of an image are alike).
void LinearToSrgbByte(benchmark::State& state) {
    const size_t count = 4096;
    const bool ramp = state.range(0) == 1;
    std::vector<float> linear(count);
    for (size_t i = 0; i < count; ++i)
        linear[i] = static_cast<float>(ramp ? i : (i * 7919) % count) / static_cast<float>(count);
    std::vector<uint8_t> out(count), reference(count);
    Clock::duration table{}, power{};
    double mismatches = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < count; ++i) out[i] = gmpi_gui::linearToSrgbByte(linear[i]);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (size_t i = 0; i < count; ++i) reference[i] = powfEncode(linear[i]);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        // Mismatches are counted outside both timed spans.
        for (size_t i = 0; i < count; ++i) mismatches += out[i] != reference[i] ? 1 : 0;
        table += t1 - t0;
        power += t2 - t1;
        // The manual time is the table encoder's alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double values = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(values));
    state.counters["table_ns"] = std::chrono::duration<double, std::nano>(table).count() / values;
    state.counters["powf_ns"] = std::chrono::duration<double, std::nano>(power).count() / values;
    state.counters["x_powf"] =
        std::chrono::duration<double>(power).count() / std::chrono::duration<double>(table).count();
    // The two differ only where powf rounds a value next to a midpoint the other way.
    state.counters["differ_per_1000"] = 1000.0 * mismatches / values;
}

}  // namespace

// With manual time, each benchmark reports the span passed to SetIterationTime, not the whole
// iteration.
BENCHMARK(KeplowRender)->UseManualTime();
BENCHMARK(TarnwellRender)->UseManualTime();
BENCHMARK(LinearToSrgbByte)->ArgName("ramp")->Arg(0)->Arg(1)->UseManualTime();
