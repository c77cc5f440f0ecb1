// What one fuzz execution does to one module, drawn from a seed: the settings of a patch
// (sample rate, block size, length, the panel a drawn GUI sits on, what feeds the audio
// inputs) and a sequence of steps, each one or more entries of the patch's timeline. The
// same seed and module give the same plan on every machine (Random, never the standard
// distributions).
//
// A plan runs from memory (addTimeline gives the engine its timeline as the patch reader
// would make it from the patch text), and is written as a patch only for a failure, so that
// `kvxhost run` replays exactly what the fuzzer ran; reduction removes steps and writes the
// patch again. Dense executions hold over a hundred thousand entries: they are small
// records here, not JSON.
//
// What a patch cannot say is not fuzzed: a run keeps one sample rate and block size
// (a new execution, a new instance, takes another), binds its buffers once, and carries
// processor/GUI messages only as the module's own halves send them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Library.h"
#include "Patch.h"

namespace kvxhost::fuzz {

// A pin the plan sets, as the patch names it ("m.processor.2").
struct PlanPin {
    std::string name;
    bool gui = false;
    int32_t index = 0;
    gmpi::PinDatatype datatype = gmpi::DATATYPE_FLOAT;
    bool output = false;  // a GUI's output: the timeline sets GUI pins of either direction
    std::string label;    // as the patch reader labels it ("m.Level", "m.gui.Value")
};

// A value for a pin of its datatype: number (int, float, a level: NaN and infinities are
// written "nan", "inf", "-inf"), flag (bool), text, bytes (MIDI).
struct PlanValue {
    double number = 0;
    bool flag = false;
    std::string text;
    std::vector<uint8_t> bytes;
};

struct Entry {
    enum class Kind : uint8_t {
        value,
        level,
        pointerDown,
        pointerMove,
        pointerUp,
        wheel,
        hover,
        hoverAway,
        menu,
        contextMenu
    };
    Kind kind = Kind::value;
    int64_t sample = 0;
    int32_t pin = -1;  // value, level: index into Plan::pins
    PlanValue value;
    float x = 0, y = 0;  // pointer, wheel, hover, contextMenu
    int32_t flags = 0;   // pointer, wheel
    int32_t delta = 0;   // wheel
    int32_t item = -1;   // menu, contextMenu: the item's place, -1 to cancel
};

struct Step {
    std::vector<Entry> entries;
};

struct Plan {
    uint64_t seed = 0;
    std::string library;  // absolute path
    std::string moduleId;
    double sampleRate = 48000;
    int32_t blockSize = 64;
    int64_t durationSamples = 0;
    bool panel = false;  // the GUI draws and sits on a panel
    float width = 0, height = 0;
    // Values outside what a user could set (NaN, infinities, extremes): output that is
    // NaN or infinite is then no fault of the module's.
    bool wild = false;
    std::vector<PlanPin> pins;
    std::vector<std::pair<int32_t, double>> inputs;  // audio input (index into pins), its level
    std::vector<int32_t> audioOutputs;               // the processor's, kept in the patch's outputs
    std::vector<Step> steps;

    size_t entryCount() const;
};

// draws: the module's kind-2 GUI answers the graphics interface, so it goes on a panel.
Plan makePlan(uint64_t seed, const std::string& library, const ModuleDescription& module, bool draws);

// The patch that runs the plan: the module as instance "m", every audio output kept (so
// `kvxhost run` fails on NaN or infinite samples, like the fuzzer in a tame plan). Without
// the timeline when withTimeline is false: what addTimeline completes.
nlohmann::ordered_json patchOf(const Plan& plan, bool withTimeline = true);

// The patch as text: one timeline entry a line, so that a reduced patch reads as a list.
std::string patchText(const Plan& plan, bool withTimeline = true);

// Gives a patch loaded from patchText(plan, false) the plan's timeline and GUI steps, as
// the patch reader makes them from the whole text (same values, order and places).
void addTimeline(const Plan& plan, engine::Patch& patch);

// What of the module a plan touches, for a run's coverage: which of its pins (by index into
// Plan::pins) and which kinds of gesture (bits of Entry::Kind from pointerDown on).
struct Coverage {
    std::vector<bool> pins;
    uint32_t gestures = 0;
    void add(const Plan& plan);
    int pinsTouched() const;
    int gesturesTouched() const;
};
constexpr int gestureKinds = 8;  // pointer down, move, up, wheel, hover, hover away, menu, context menu

// The seed of the n-th execution of a module's run.
uint64_t executionSeed(uint64_t moduleSeed, uint64_t n);

}  // namespace kvxhost::fuzz
