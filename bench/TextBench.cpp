// The cost of a text, whatever it is. Tarnwell shows its chosen entry's text; with one
// word of 125000 characters as that entry, a render once cost 18 s of CPU (Pango shapes
// what is left of a paragraph again for each line it breaks, so a long word costs the
// square of its length). Two Tarnwells through the host's drawing services, one showing
// the overlong word and one a usual entry ("Low"), rendered alternately in the same run:
//   steady_ratio  = overlong render time / usual render time, text unchanged between
//                   renders (each render on a fresh canvas, as at every snapshot);
//   changed_ratio = the same when the text changes before every render (a new word of the
//                   same length, a new usual entry), so the layout is made anew each time.
// overlong_us and overlong_changed_us are the overlong word's renders in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../host/graphics/DrawnControl.h"
#include "Canvas.h"
#include "GraphicsServices.h"
#include "GuiPinValues.h"
#include "Library.h"
#include "SkinGuiHost.h"

namespace {

using namespace kvxhost::graphics;
using Clock = std::chrono::steady_clock;
using kvx_test::deliver;
using kvx_test::Pin;

constexpr int32_t itemListPin = 10;
constexpr size_t overlongLength = 125000;

class Choice {
public:
    explicit Choice(kvxhost::Library& library, GraphicsServices& services, SkinGuiHost& guiHost)
        : gui_(services, *library.factory(), u"Tarnwell", guiHost.unknown()) {
        for (const Pin& pin : std::vector<Pin>{{2, u"FF3060A0"},
                                               {1, u"FF102040"},
                                               {4, u"FFFFFF"},
                                               {5, u"Arial"},
                                               {6, int32_t{12}},
                                               {14, int32_t{6}},
                                               {9, int32_t{0}}})
            deliver(gui_.gui(), pin);
        gui_.place({0.0f, 0.0f, 120.0f, 24.0f});
    }
    ~Choice() { gui_.close(); }
    // The first entry of the list becomes entry (the one shown).
    void show(const std::u16string& entry) { deliver(gui_.gui(), {itemListPin, entry + u",Other"}); }
    Clock::duration render() {
        Canvas canvas(120, 24, 1.0);
        const auto started = Clock::now();
        gui_.render(canvas);
        return Clock::now() - started;
    }

private:
    DrawnControl gui_;
};

void BM_OverlongText(benchmark::State& state) {
    const auto log = std::make_shared<GraphicsLog>();
    GraphicsServices services(log);
    SkinGuiHost guiHost(nullptr, log);
    guiHost.offerGuiHost = false;
    kvxhost::Library library(std::string(KVX_DIR) + "/Tarnwell.kvx");
    Choice overlong(library, services, guiHost);
    Choice usual(library, services, guiHost);
    const bool changing = state.range(0) != 0;
    std::u16string word(overlongLength, u'W');
    overlong.show(word);
    usual.show(u"Low");
    overlong.render();  // fonts loaded: what follows is text alone
    usual.render();

    Clock::duration overlongTime{}, usualTime{};
    int64_t renders = 0;
    for (auto _ : state) {
        if (changing) {  // a text never shown before, so no layout is kept for it
            const std::string count = std::to_string(renders);
            const std::u16string mark(count.begin(), count.end());
            word.replace(0, mark.size(), mark);
            overlong.show(word);
            usual.show(u"Low" + mark);
        }
        overlongTime += overlong.render();
        usualTime += usual.render();
        ++renders;
        log->clear();
    }
    const auto us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(renders);
    };
    state.counters[changing ? "changed_ratio" : "steady_ratio"] = us(overlongTime) / us(usualTime);
    state.counters[changing ? "overlong_changed_us" : "overlong_us"] = us(overlongTime);
    state.counters["usual_us"] = us(usualTime);
}
BENCHMARK(BM_OverlongText)->Arg(0)->Arg(1)->ArgName("changing")->Unit(benchmark::kMicrosecond);

}  // namespace
