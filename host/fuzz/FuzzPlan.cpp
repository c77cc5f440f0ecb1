/*
 * Builds a random test plan for one module from a seed and turns it into a patch. makePlan draws
 * the sample rate, block size, duration, starting levels for audio inputs and a list of steps, all
 * from one Random made from the seed. Each step holds timed entries: pin values, audio levels, or
 * panel gestures (pointer, wheel, hover, menus). Pins are registered in plan.pins the first time
 * they are used, and entries refer to them by that index. timelineOrder sorts the entries by
 * sample for both outputs: patchOf/patchText write JSON, and addTimeline fills an engine::Patch.
 * Coverage collects which pins and gesture kinds a series of plans has touched.
 */
#include "FuzzPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "EventGenerator.h"
#include "Random.h"
#include "Utf8.h"

namespace kvxhost::fuzz {

namespace {

using json = nlohmann::ordered_json;
using validate::Random;

// Block sizes a host uses, the odd ones a host may, and the extremes.
int32_t pickBlockSize(Random& r) {
    // Index 0..15 reaches all 16 entries; the same full-table indexing is used for every table
    // below.
    static const int32_t sizes[] = {1, 2, 3, 7, 16, 32, 64, 100, 128, 256, 480, 512, 1000, 1024, 2048, 4096};
    // A quarter of draws ignore the table and take any size from 1 to 4096.
    return r.chance(0.25) ? r.range(1, 4096) : sizes[r.range(0, 15)];
}

double pickSampleRate(Random& r) {
    static const double rates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};
    // In one draw of five the rate is any whole number from 8000 to 192000, not only a standard
    // one.
    return r.chance(0.2) ? r.range(8000, 192000) : rates[r.range(0, 8)];
}

// When wild is false the result always comes from the sample list, which includes the empty string
// and numeric-looking text.
std::string randomText(Random& r, bool wild) {
    static const char* const samples[] = {"",
                                          "0",
                                          "1",
                                          "-1",
                                          "FF0000",
                                          "80FF0000",
                                          "#6A7484",
                                          "a,b,c",
                                          "Off,Low,High",
                                          "\xc3\xa9t\xc3\xa9",
                                          "\xf0\x9f\x8e\xb9 keys",
                                          "  ",
                                          "nan",
                                          "1e40"};
    // A wild draw still takes a sample 60% of the time.
    if (!wild || r.chance(0.6)) return samples[r.range(0, 13)];
    // Long, or any printable ASCII with list punctuation.
    std::string text;
    // One wild text in five is 1000 to 5000 characters long; the others are 1 to 40.
    const int n = r.chance(0.2) ? r.range(1000, 5000) : r.range(1, 40);
    // Characters 32 to 126 are the printable ASCII range, so random text never holds control bytes
    // or non-ASCII bytes.
    for (int i = 0; i < n; ++i) text += static_cast<char>(r.range(32, 126));
    return text;
}

double floatValue(Random& r, bool wild) {
    // Half of wild draws take a special value: NaN, an infinity, the float extremes, negative
    // zero, ±1e30, or (case 9) a plain value in ±1e6.
    if (wild && r.chance(0.5)) {
        switch (r.range(0, 9)) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            case 3: return std::numeric_limits<float>::max();
            case 4: return -std::numeric_limits<float>::max();
            case 5: return std::numeric_limits<float>::denorm_min();
            case 6: return -0.0;
            case 7: return 1e30;
            case 8: return -1e30;
            default: return r.between(-1e6f, 1e6f);
        }
    }
    // Ordinary values come from small ranges; case 2 yields exactly 0 or 1.
    switch (r.range(0, 3)) {
        case 0: return r.between(0.0f, 1.0f);
        case 1: return r.between(-10.0f, 10.0f);
        case 2: return r.range(0, 1);
        default: return r.between(-100.0f, 100.0f);
    }
}

int32_t intValue(Random& r, bool wild) {
    // Wild ints are extremes 40% of the time; the table's six entries include both int32 limits
    // and ±2^20.
    if (wild && r.chance(0.4)) {
        static const int32_t extremes[] = {
            std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -1, -2, 1 << 20, -(1 << 20)};
        return extremes[r.range(0, 5)];
    }
    // Otherwise 70% fall in 0..16, which is typical of list indices, and 30% in -10..200.
    return r.chance(0.7) ? r.range(0, 16) : r.range(-10, 200);
}

// Only the field that matches the pin's datatype is set. A datatype not listed, such as audio,
// returns a PlanValue left at its defaults.
PlanValue valueFor(Random& r, const PinDescription& pin, bool wild) {
    PlanValue v;
    switch (pin.datatype) {
        case gmpi::DATATYPE_BOOL: v.flag = r.chance(0.5); break;
        case gmpi::DATATYPE_INT: v.number = intValue(r, wild); break;
        case gmpi::DATATYPE_FLOAT: v.number = floatValue(r, wild); break;
        case gmpi::DATATYPE_TEXT: v.text = randomText(r, wild); break;
        case gmpi::DATATYPE_MIDI: v.bytes = validate::randomMidi(r); break;
        default: break;
    }
    return v;
}

// An audio level: finite always (a patch's levels are numbers).
double levelFor(Random& r, bool wild) {
    // Wild levels include 1e6, values as small as 1e-40, and zero.
    if (wild && r.chance(0.3)) {
        static const double extremes[] = {1e6, -1e6, 1e-40, -1e-40, 1e30, 0.0};
        return extremes[r.range(0, 5)];
    }
    return r.between(-1.0f, 1.0f);
}

// The plan's pin for a described one, added on first use.
int32_t planPin(Plan& plan, const PinDescription& pin, bool gui) {
    // The key is unique per side and pin index, e.g. processor pin 3 gives "m.processor.3". The
    // label uses the pin's own name, e.g. "m.gui." plus the name.
    const std::string name = std::string("m.") + (gui ? "gui." : "processor.") + std::to_string(pin.index);
    // Linear search: picking the same pin again reuses its slot, so each described pin appears
    // only once in plan.pins.
    for (size_t i = 0; i < plan.pins.size(); ++i)
        if (plan.pins[i].name == name) return static_cast<int32_t>(i);
    plan.pins.push_back(
        {name, gui, pin.index, pin.datatype, pin.output, std::string("m.") + (gui ? "gui." : "") + pin.name});
    // Slots are numbered in order of first use, so the same module pin can get different slots in
    // different plans.
    return static_cast<int32_t>(plan.pins.size() - 1);
}

Entry valueEntry(int64_t sample, int32_t pin, PlanValue value) {
    Entry e;
    e.kind = Entry::Kind::value;
    e.sample = sample;
    e.pin = pin;
    e.value = std::move(value);
    return e;
}

// The level is kept in value.number; entryJson and addTimeline read it from there.
Entry levelEntry(int64_t sample, int32_t pin, double level) {
    Entry e;
    e.kind = Entry::Kind::level;
    e.sample = sample;
    e.pin = pin;
    e.value.number = level;
    return e;
}

Entry gesture(Entry::Kind kind, int64_t sample, float x, float y, int32_t flags) {
    Entry e;
    e.kind = kind;
    e.sample = sample;
    e.x = x;
    e.y = y;
    e.flags = flags;
    return e;
}

// Each value appears in the table as many times as it is meant to be weighted, so 16 alone comes
// up three times in nine.
int32_t pointerFlags(Random& r) {
    static const int32_t flags[] = {16, 16, 16, 0, 16 | 65536, 16 | 131072, 65536, 131072, 16 | 65536 | 131072};
    return flags[r.range(0, 8)];
}

}  // namespace

// Used to reserve space before gathering pointers in timelineOrder.
size_t Plan::entryCount() const {
    size_t n = 0;
    for (const Step& s : steps) n += s.entries.size();
    return n;
}

// The multiplier is odd, so distinct n give distinct Random seeds under wrapping unsigned
// arithmetic. The nth seed is the first output of a fresh generator.
uint64_t executionSeed(uint64_t moduleSeed, uint64_t n) {
    Random r(moduleSeed + n * 0x632BE59BD9B4E019ull);
    return r.next();
}

// Every draw advances r, so adding, removing or reordering a draw here changes every plan produced
// from a given seed.
Plan makePlan(uint64_t seed, const std::string& library, const ModuleDescription& module, bool draws) {
    Random r(seed);
    Plan plan;
    plan.seed = seed;
    plan.library = library;
    plan.moduleId = module.idUtf8;
    plan.sampleRate = pickSampleRate(r);
    // One in eight is long and dense: state that only builds up over many events.
    const bool dense = r.chance(0.125);
    // Dense plans keep blocks at least 64 samples long.
    plan.blockSize = dense ? std::max(64, pickBlockSize(r)) : pickBlockSize(r);
    int64_t blocks = r.range(1, 24);
    // Small blocks get more of them. With blockSize 7, 64/7+1 is 10, so the count is multiplied by
    // 1 to 10, up to 240 blocks.
    if (plan.blockSize < 64) blocks *= r.range(1, 64 / plan.blockSize + 1);
    // Adds a partial last block, so the duration need not be a multiple of the block size. It is
    // always at least blockSize, so length below is never zero, which the modulo in anySample
    // needs.
    plan.durationSamples = blocks * plan.blockSize + r.range(0, plan.blockSize - 1);
    // Dense plans last at least 65536 to 262144 samples.
    if (dense) plan.durationSamples = std::max<int64_t>(plan.durationSamples, r.range(65536, 262144));
    plan.wild = r.chance(0.5);
    // Kind 0 is treated as a processor part and any positive kind as a GUI part.
    const bool hasProcessor = std::find(module.kinds.begin(), module.kinds.end(), 0) != module.kinds.end();
    const bool hasGui = std::any_of(module.kinds.begin(), module.kinds.end(), [](int32_t k) { return k > 0; });
    plan.panel = draws;
    // Width and height are set only for a panel; the x and y helpers are called only in branches
    // that require plan.panel.
    if (draws) {
        plan.width = static_cast<float>(r.range(1, 400));
        plan.height = static_cast<float>(r.range(1, 400));
    }

    std::vector<const PinDescription*> controls, audioInputs, guiPins;
    if (hasProcessor)
        for (const PinDescription& p : module.processorPins) {
            // Processor outputs are never driven; only the audio ones are recorded, to be written
            // out.
            if (p.output) {
                if (p.datatype == gmpi::DATATYPE_AUDIO) plan.audioOutputs.push_back(p.index);
                continue;
            }
            (p.datatype == gmpi::DATATYPE_AUDIO ? audioInputs : controls).push_back(&p);
        }
    // GUI pins are all taken, outputs included.
    if (hasGui)
        for (const PinDescription& p : module.guiPins) guiPins.push_back(&p);
    // Every audio input gets a starting level, so these pins take the first plan slots, and later
    // level entries reuse them.
    for (const PinDescription* p : audioInputs) {
        const int32_t at = planPin(plan, *p, false);
        plan.inputs.emplace_back(at, levelFor(r, plan.wild));
    }

    const int64_t length = plan.durationSamples;
    // A sample in [0, length).
    const auto anySample = [&] { return static_cast<int64_t>(r.next() % static_cast<uint64_t>(length)); };
    const auto x = [&] { return r.between(0.0f, plan.width); };
    const auto y = [&] { return r.between(0.0f, plan.height); };
    // Plans that are not dense can have zero steps and so no timeline.
    const int stepCount = dense ? r.range(40, 80) : r.range(0, 120);
    for (int s = 0; s < stepCount; ++s) {
        Step step;
        // Kinds 0-2 set control values, 3-4 GUI values, 5 an audio level, 6-7 a pointer gesture, 8
        // a wheel turn, 9 hover, 10 a menu and 11 a context menu. When a branch has no pins the
        // kind falls to a later branch; e.g. kind 1 with no controls sets a GUI value instead.
        const int kind = r.range(0, 11);
        if ((kind <= 2 || dense) && !controls.empty()) {
            const PinDescription& pin =
                *controls[static_cast<size_t>(r.range(0, static_cast<int32_t>(controls.size()) - 1))];
            const int32_t at = planPin(plan, pin, false);
            // Dense plans always write stretches, so their control pins see a long run of values.
            if (dense || kind == 2) {
                // A value at every sample of a stretch, across block boundaries.
                const int64_t span = std::min<int64_t>(length, dense           ? r.range(1024, 4096)
                                                               : r.chance(0.2) ? r.range(1, 4096)
                                                                               : r.range(1, 256));
                // span is at most length, so the stretch always fits: with length 300 and span
                // 256, start lies in 0..44.
                const int64_t start = static_cast<int64_t>(r.next() % static_cast<uint64_t>(length - span + 1));
                step.entries.reserve(static_cast<size_t>(span));
                for (int64_t t = start; t < start + span; ++t)
                    step.entries.push_back(valueEntry(t, at, valueFor(r, pin, plan.wild)));
            } else {
                // One to three values at the same sample.
                const int64_t t = anySample();
                // Several values at one sample keep their draw order, because timelineOrder's sort
                // is stable.
                for (int i = r.range(1, 3); i > 0; --i)
                    step.entries.push_back(valueEntry(t, at, valueFor(r, pin, plan.wild)));
            }
        } else if (kind <= 4 && !guiPins.empty()) {
            const PinDescription& pin =
                *guiPins[static_cast<size_t>(r.range(0, static_cast<int32_t>(guiPins.size()) - 1))];
            const int32_t at = planPin(plan, pin, true);
            const int64_t t = anySample();
            step.entries.push_back(valueEntry(t, at, valueFor(r, pin, plan.wild)));
        } else if (kind == 5 && !audioInputs.empty()) {
            const PinDescription& pin =
                *audioInputs[static_cast<size_t>(r.range(0, static_cast<int32_t>(audioInputs.size()) - 1))];
            // The audio input was already registered by the inputs loop, so planPin returns its
            // existing slot.
            const int64_t t = anySample();
            const int32_t at = planPin(plan, pin, false);
            step.entries.push_back(levelEntry(t, at, levelFor(r, plan.wild)));
        } else if (plan.panel && kind <= 7) {
            // A press, moves and a release, a block or more apart.
            int64_t t = anySample();
            const int32_t flags = pointerFlags(r);
            const float x0 = x(), y0 = y();
            step.entries.push_back(gesture(Entry::Kind::pointerDown, t, x0, y0, flags));
            for (int i = r.range(0, 6); i > 0; --i) {
                t = std::min(length - 1, t + r.range(0, 2 * plan.blockSize));
                const float xi = x(), yi = y();
                step.entries.push_back(gesture(Entry::Kind::pointerMove, t, xi, yi, flags));
            }
            // One press in ten has no release, leaving the pointer held to the end.
            if (r.chance(0.9)) {
                const int64_t up = std::min(length - 1, t + r.range(0, plan.blockSize));
                const float xu = x(), yu = y();
                step.entries.push_back(gesture(Entry::Kind::pointerUp, up, xu, yu, flags));
            }
        } else if (plan.panel && kind == 8) {
            static const int32_t deltas[] = {120, -120, 1, -1, 240, 12000, -12000, 0};
            const int64_t t = anySample();
            const int32_t delta = deltas[r.range(0, 7)];
            const float xw = x(), yw = y();
            // Most wheel turns carry no flags.
            const int32_t flags = r.chance(0.7) ? 0 : pointerFlags(r);
            Entry e = gesture(Entry::Kind::wheel, t, xw, yw, flags);
            e.delta = delta;
            step.entries.push_back(e);
        } else if (plan.panel && kind == 9) {
            const int64_t t = anySample();
            if (r.chance(0.8)) {
                const float xh = x(), yh = y();
                step.entries.push_back(gesture(Entry::Kind::hover, t, xh, yh, 0));
            } else {
                // Moves the hover off the panel; no point is recorded.
                step.entries.push_back(gesture(Entry::Kind::hoverAway, t, 0, 0, 0));
            }
        } else if (plan.panel && kind == 10) {
            Entry e = gesture(Entry::Kind::menu, anySample(), 0, 0, 0);
            // An item of -1 is written as "cancel" by entryJson.
            e.item = r.chance(0.8) ? r.range(0, 8) : -1;
            step.entries.push_back(e);
        } else if (plan.panel) {
            const int64_t t = anySample();
            const float xc = x(), yc = y();
            Entry e = gesture(Entry::Kind::contextMenu, t, xc, yc, 0);
            e.item = r.chance(0.8) ? r.range(0, 8) : -1;
            step.entries.push_back(e);
        } else {
            // With no panel and no usable pins the step is dropped, so plan.steps may hold fewer
            // than stepCount steps.
            continue;
        }
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

namespace {

json valueJson(const PlanPin& pin, const PlanValue& v) {
    switch (pin.datatype) {
        case gmpi::DATATYPE_BOOL: return v.flag;
        // The double is cast to int64 for output; intValue only ever stores whole numbers.
        case gmpi::DATATYPE_INT: return static_cast<int64_t>(v.number);
        case gmpi::DATATYPE_FLOAT:
            // JSON has no NaN nor infinities: the patch reader takes them as text.
            if (std::isnan(v.number)) return "nan";
            if (std::isinf(v.number)) return v.number > 0 ? "inf" : "-inf";
            // Finite floats, including negative zero and denormals, are written as numbers.
            return v.number;
        case gmpi::DATATYPE_TEXT: return v.text;
        case gmpi::DATATYPE_MIDI: {
            json bytes = json::array();
            for (uint8_t b : v.bytes) bytes.push_back(b);
            return bytes;
        }
        // Any other datatype writes the number field as it stands.
        default: return v.number;
    }
}

json entryJson(const Plan& plan, const Entry& e) {
    const auto point = [&] { return json::array({e.x, e.y}); };
    // A negative item means the menu was dismissed.
    const auto choice = [&] { return e.item >= 0 ? json(e.item) : json("cancel"); };
    switch (e.kind) {
        case Entry::Kind::value: {
            // Value and level entries name their pin by its plan key, e.g. "m.processor.3".
            const PlanPin& pin = plan.pins[static_cast<size_t>(e.pin)];
            return {{"sample", e.sample}, {"pin", pin.name}, {"value", valueJson(pin, e.value)}};
        }
        case Entry::Kind::level:
            return {{"sample", e.sample},
                    {"pin", plan.pins[static_cast<size_t>(e.pin)].name},
                    {"value", e.value.number}};
        case Entry::Kind::pointerDown:
            return {{"sample", e.sample}, {"pointer", "down"}, {"point", point()}, {"flags", e.flags}};
        case Entry::Kind::pointerMove:
            return {{"sample", e.sample}, {"pointer", "move"}, {"point", point()}, {"flags", e.flags}};
        case Entry::Kind::pointerUp:
            return {{"sample", e.sample}, {"pointer", "up"}, {"point", point()}, {"flags", e.flags}};
        case Entry::Kind::wheel:
            return {{"sample", e.sample}, {"wheel", e.delta}, {"point", point()}, {"flags", e.flags}};
        case Entry::Kind::hover: return {{"sample", e.sample}, {"hover", point()}};
        case Entry::Kind::hoverAway: return {{"sample", e.sample}, {"hover", json()}};
        case Entry::Kind::menu: return {{"sample", e.sample}, {"menu", choice()}};
        case Entry::Kind::contextMenu: return {{"sample", e.sample}, {"contextMenu", point()}, {"choose", choice()}};
    }
    // Reached only for a kind outside the enum; it yields JSON null.
    return json();
}

// The entries in the patch's timeline order: by sample, entries of one sample in the plan's order.
std::vector<const Entry*> timelineOrder(const Plan& plan) {
    // The pointers point into plan.steps, so they are valid only while the plan is unchanged.
    std::vector<const Entry*> entries;
    entries.reserve(plan.entryCount());
    for (const Step& s : plan.steps)
        for (const Entry& e : s.entries) entries.push_back(&e);
    // stable_sort keeps entries that share a sample in step order: a step-2 entry at sample 5
    // comes before a step-1 entry at sample 10, but among entries at sample 5 step 1 stays first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->sample < b->sample; });
    return entries;
}

// A value's bytes, as the patch reader makes them of valueJson's.
std::vector<uint8_t> valueBytes(const PlanPin& pin, const PlanValue& v) {
    std::vector<uint8_t> bytes;
    // assign replaces the contents, so each case sets the whole result.
    const auto put = [&bytes](const void* p, size_t n) {
        bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    switch (pin.datatype) {
        case gmpi::DATATYPE_BOOL: {
            const uint8_t b = v.flag ? 1 : 0;
            put(&b, 1);
            break;
        }
        case gmpi::DATATYPE_INT: {
            // Ints and floats are copied out in the host's own byte order.
            const auto i = static_cast<int32_t>(v.number);
            put(&i, 4);
            break;
        }
        case gmpi::DATATYPE_FLOAT: {
            const auto f = static_cast<float>(v.number);  // NaN and the infinities stay what they are
            put(&f, 4);
            break;
        }
        case gmpi::DATATYPE_TEXT: {
            // Text becomes UTF-16 code units, two bytes each, with no terminator.
            const std::u16string t = gmpi_sdk::utf8ToUtf16(v.text);
            put(t.data(), t.size() * 2);
            break;
        }
        case gmpi::DATATYPE_MIDI: bytes = v.bytes; break;
        default: break;
    }
    return bytes;
}

// Both hover and hoverAway map to hover; addTimeline marks hoverAway with g.away. Value and level
// entries never reach this function.
engine::GuiStep::Kind stepKind(Entry::Kind kind) {
    switch (kind) {
        case Entry::Kind::pointerDown: return engine::GuiStep::Kind::pointerDown;
        case Entry::Kind::pointerMove: return engine::GuiStep::Kind::pointerMove;
        case Entry::Kind::pointerUp: return engine::GuiStep::Kind::pointerUp;
        case Entry::Kind::wheel: return engine::GuiStep::Kind::wheel;
        case Entry::Kind::menu: return engine::GuiStep::Kind::menu;
        case Entry::Kind::contextMenu: return engine::GuiStep::Kind::contextMenu;
        default: return engine::GuiStep::Kind::hover;
    }
}

}  // namespace

json patchOf(const Plan& plan, bool withTimeline) {
    // ordered_json keeps insertion order, so the keys appear in the order they are set here;
    // patchText relies on that.
    json patch;
    patch["sampleRate"] = plan.sampleRate;
    patch["blockSize"] = plan.blockSize;
    patch["durationSamples"] = plan.durationSamples;
    // Only a panel plan gets a panel size and a module rect starting at 0, 0.
    if (plan.panel) patch["panel"] = {{"size", {plan.width, plan.height}}};
    json module = {{"library", plan.library}, {"id", plan.moduleId}};
    if (plan.panel) module["rect"] = {0, 0, plan.width, plan.height};
    patch["modules"] = {{"m", module}};
    if (!plan.inputs.empty()) {
        json inputs = json::object();
        for (const auto& [pin, level] : plan.inputs) inputs[plan.pins[static_cast<size_t>(pin)].name] = level;
        patch["inputs"] = std::move(inputs);
    }
    // Without a timeline the patch holds only the setup. An empty timeline is left out as well.
    if (withTimeline) {
        json timeline = json::array();
        for (const Entry* e : timelineOrder(plan)) timeline.push_back(entryJson(plan, *e));
        if (!timeline.empty()) patch["timeline"] = std::move(timeline);
    }
    if (!plan.audioOutputs.empty()) {
        json pins = json::array();
        for (int32_t index : plan.audioOutputs) pins.push_back("m.processor." + std::to_string(index));
        // All recorded audio outputs are written together under one "m.wav" entry.
        patch["outputs"] = {{"audio", {{"m.wav", pins}}}};
    }
    return patch;
}

// Writes each top-level key on its own line and each timeline entry on its own line; every other
// value is dumped compactly on one line.
std::string patchText(const Plan& plan, bool withTimeline) {
    const json patch = patchOf(plan, withTimeline);
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : patch.items()) {
        text += std::string(first ? "" : ",") + "\n  " + json(key).dump() + ": ";
        first = false;
        if (key != "timeline") {
            text += value.dump();
            continue;
        }
        text += "[";
        for (size_t i = 0; i < value.size(); ++i) text += std::string(i == 0 ? "" : ",") + "\n    " + value[i].dump();
        text += "\n  ]";
    }
    return text + "\n}\n";
}

// Uses the same order as patchText's timeline, so order i and "timeline[i]" name the same entry as
// the JSON would.
void addTimeline(const Plan& plan, engine::Patch& patch) {
    const std::vector<const Entry*> entries = timelineOrder(plan);
    patch.timeline.reserve(patch.timeline.size() + entries.size());
    std::vector<engine::Endpoint> endpoints;
    // One endpoint per plan pin, all on instance 0, so Entry::pin indexes endpoints just as it
    // indexes plan.pins.
    for (const PlanPin& pin : plan.pins) {
        engine::Endpoint e;
        e.instance = 0;
        e.side = pin.gui ? engine::Side::gui : engine::Side::processor;
        e.index = pin.index;
        e.type = pin.datatype;
        e.output = pin.output;
        e.label = pin.label;
        endpoints.push_back(std::move(e));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = *entries[i];
        std::string where = "timeline[" + std::to_string(i) + "]";
        // Values and levels go to patch.timeline and gestures to guiSteps; the shared counter i
        // keeps the relative order of both lists.
        if (e.kind == Entry::Kind::value || e.kind == Entry::Kind::level) {
            engine::TimelineEntry t;
            t.sample = e.sample;
            t.order = i;
            t.pin = endpoints[static_cast<size_t>(e.pin)];
            t.where = std::move(where);
            if (e.kind == Entry::Kind::level)
                t.level = e.value.number;
            else
                t.value = valueBytes(plan.pins[static_cast<size_t>(e.pin)], e.value);
            patch.timeline.push_back(std::move(t));
            continue;
        }
        engine::GuiStep g;
        g.kind = stepKind(e.kind);
        g.sample = e.sample;
        g.order = i;
        g.where = std::move(where);
        // A menu entry has no point; every other gesture but hoverAway carries one.
        if (e.kind == Entry::Kind::hoverAway)
            g.away = true;
        else if (e.kind != Entry::Kind::menu)
            g.point = {e.x, e.y};
        if (e.kind == Entry::Kind::pointerDown || e.kind == Entry::Kind::pointerMove ||
            e.kind == Entry::Kind::pointerUp || e.kind == Entry::Kind::wheel)
            g.flags = e.flags;
        // The delta is copied for every kind; only wheel entries set it in makePlan.
        g.delta = e.delta;
        if (e.kind == Entry::Kind::menu || e.kind == Entry::Kind::contextMenu) g.item = e.item;
        patch.guiSteps.push_back(std::move(g));
    }
}

// Slot = pin index * 2, plus 1 for GUI: GUI pin 3 goes to slot 7 and processor pin 3 to slot 6.
// This matches across plans, unlike plan slot numbers.
void Coverage::add(const Plan& plan) {
    const auto touch = [this](const PlanPin& pin) {
        // By the pin's place among the module's, as every plan of the module numbers it.
        const size_t at = static_cast<size_t>(pin.index) * 2 + (pin.gui ? 1 : 0);
        if (pins.size() <= at) pins.resize(at + 1, false);
        pins[at] = true;
    };
    for (const Step& s : plan.steps)
        for (const Entry& e : s.entries) {
            // An entry counts as a gesture only if its pin is negative. Its bit is its kind's
            // offset from pointerDown, so that bit layout requires the gesture kinds to follow
            // pointerDown in Entry::Kind.
            if (e.pin >= 0)
                touch(plan.pins[static_cast<size_t>(e.pin)]);
            else
                gestures |= 1u << (static_cast<uint32_t>(e.kind) - static_cast<uint32_t>(Entry::Kind::pointerDown));
        }
    // Audio inputs count as touched even when the plan has no level entry for them, since each one
    // gets a starting level.
    for (const auto& input : plan.inputs) touch(plan.pins[static_cast<size_t>(input.first)]);
}

int Coverage::pinsTouched() const { return static_cast<int>(std::count(pins.begin(), pins.end(), true)); }

int Coverage::gesturesTouched() const {
    int n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per bit: 0b1011 takes three
    // passes.
    for (uint32_t g = gestures; g != 0; g &= g - 1) ++n;
    return n;
}

}  // namespace kvxhost::fuzz
