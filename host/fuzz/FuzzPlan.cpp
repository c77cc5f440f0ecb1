#include "FuzzPlan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "EventGenerator.h"
#include "Random.h"

namespace kvxhost::fuzz {

namespace {

using json = nlohmann::ordered_json;
using validate::Random;

// Block sizes a host uses, the odd ones a host may, and the extremes.
int32_t pickBlockSize(Random& r) {
    static const int32_t sizes[] = {1, 2, 3, 7, 16, 32, 64, 100, 128, 256, 480, 512, 1000, 1024, 2048, 4096};
    return r.chance(0.25) ? r.range(1, 4096) : sizes[r.range(0, 15)];
}

double pickSampleRate(Random& r) {
    static const double rates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};
    return r.chance(0.2) ? r.range(8000, 192000) : rates[r.range(0, 8)];
}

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
    if (!wild || r.chance(0.6)) return samples[r.range(0, 13)];
    // Long, or any printable ASCII with list punctuation.
    std::string text;
    const int n = r.chance(0.2) ? r.range(1000, 5000) : r.range(1, 40);
    for (int i = 0; i < n; ++i) text += static_cast<char>(r.range(32, 126));
    return text;
}

json floatValue(Random& r, bool wild) {
    if (wild && r.chance(0.5)) {
        switch (r.range(0, 9)) {
            case 0: return "nan";
            case 1: return "inf";
            case 2: return "-inf";
            case 3: return std::numeric_limits<float>::max();
            case 4: return -std::numeric_limits<float>::max();
            case 5: return std::numeric_limits<float>::denorm_min();
            case 6: return -0.0;
            case 7: return 1e30;
            case 8: return -1e30;
            default: return r.between(-1e6f, 1e6f);
        }
    }
    switch (r.range(0, 3)) {
        case 0: return r.between(0.0f, 1.0f);
        case 1: return r.between(-10.0f, 10.0f);
        case 2: return r.range(0, 1);
        default: return r.between(-100.0f, 100.0f);
    }
}

json intValue(Random& r, bool wild) {
    if (wild && r.chance(0.4)) {
        static const int32_t extremes[] = {
            std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -1, -2, 1 << 20, -(1 << 20)};
        return extremes[r.range(0, 5)];
    }
    return r.chance(0.7) ? r.range(0, 16) : r.range(-10, 200);
}

json valueFor(Random& r, const PinDescription& pin, bool wild) {
    switch (pin.datatype) {
        case gmpi::DATATYPE_BOOL: return r.chance(0.5);
        case gmpi::DATATYPE_INT: return intValue(r, wild);
        case gmpi::DATATYPE_FLOAT: return floatValue(r, wild);
        case gmpi::DATATYPE_TEXT: return randomText(r, wild);
        case gmpi::DATATYPE_MIDI: {
            json bytes = json::array();
            for (uint8_t b : validate::randomMidi(r)) bytes.push_back(b);
            return bytes;
        }
        default: return 0.0;
    }
}

// An audio level: finite always (a patch's levels are numbers).
double levelFor(Random& r, bool wild) {
    if (wild && r.chance(0.3)) {
        static const double extremes[] = {1e6, -1e6, 1e-40, -1e-40, 1e30, 0.0};
        return extremes[r.range(0, 5)];
    }
    return r.between(-1.0f, 1.0f);
}

std::string pinName(const char* side, const PinDescription& pin) {
    return std::string("m.") + side + "." + std::to_string(pin.index);
}

json point(Random& r, const Plan& plan) {
    return json::array({r.between(0.0f, plan.width), r.between(0.0f, plan.height)});
}

int32_t pointerFlags(Random& r) {
    static const int32_t flags[] = {16, 16, 16, 0, 16 | 65536, 16 | 131072, 65536, 131072, 16 | 65536 | 131072};
    return flags[r.range(0, 8)];
}

}  // namespace

size_t Plan::entryCount() const {
    size_t n = 0;
    for (const Step& s : steps) n += s.entries.size();
    return n;
}

uint64_t executionSeed(uint64_t moduleSeed, uint64_t n) {
    Random r(moduleSeed + n * 0x632BE59BD9B4E019ull);
    return r.next();
}

Plan makePlan(uint64_t seed, const std::string& library, const ModuleDescription& module, bool draws) {
    Random r(seed);
    Plan plan;
    plan.seed = seed;
    plan.library = library;
    plan.moduleId = module.idUtf8;
    plan.sampleRate = pickSampleRate(r);
    // One in eight is long and dense: state that only builds up over many events.
    const bool dense = r.chance(0.125);
    plan.blockSize = dense ? std::max(64, pickBlockSize(r)) : pickBlockSize(r);
    int64_t blocks = r.range(1, 24);
    if (plan.blockSize < 64) blocks *= r.range(1, 64 / plan.blockSize + 1);
    plan.durationSamples = blocks * plan.blockSize + r.range(0, plan.blockSize - 1);
    if (dense) plan.durationSamples = std::max<int64_t>(plan.durationSamples, r.range(65536, 262144));
    plan.wild = r.chance(0.5);
    const bool hasProcessor = std::find(module.kinds.begin(), module.kinds.end(), 0) != module.kinds.end();
    const bool hasGui = std::any_of(module.kinds.begin(), module.kinds.end(), [](int32_t k) { return k > 0; });
    plan.panel = draws;
    if (draws) {
        plan.width = static_cast<float>(r.range(1, 400));
        plan.height = static_cast<float>(r.range(1, 400));
    }

    std::vector<const PinDescription*> controls, audioInputs, guiPins;
    if (hasProcessor)
        for (const PinDescription& p : module.processorPins) {
            if (p.output) {
                if (p.datatype == gmpi::DATATYPE_AUDIO) plan.audioOutputs.push_back(p.index);
                continue;
            }
            (p.datatype == gmpi::DATATYPE_AUDIO ? audioInputs : controls).push_back(&p);
        }
    if (hasGui)
        for (const PinDescription& p : module.guiPins) guiPins.push_back(&p);
    for (const PinDescription* p : audioInputs) plan.inputs[pinName("processor", *p)] = levelFor(r, plan.wild);

    const int64_t length = plan.durationSamples;
    const auto anySample = [&] { return static_cast<int64_t>(r.next() % static_cast<uint64_t>(length)); };
    const int stepCount = dense ? r.range(40, 80) : r.range(0, 120);
    for (int s = 0; s < stepCount; ++s) {
        Step step;
        const int kind = r.range(0, 11);
        if ((kind <= 2 || dense) && !controls.empty()) {
            const PinDescription& pin =
                *controls[static_cast<size_t>(r.range(0, static_cast<int32_t>(controls.size()) - 1))];
            if (dense || kind == 2) {
                // A value at every sample of a stretch, across block boundaries.
                const int64_t span = std::min<int64_t>(length, dense           ? r.range(1024, 4096)
                                                               : r.chance(0.2) ? r.range(1, 4096)
                                                                               : r.range(1, 256));
                const int64_t start = static_cast<int64_t>(r.next() % static_cast<uint64_t>(length - span + 1));
                for (int64_t t = start; t < start + span; ++t)
                    step.entries.push_back(
                        {{"sample", t}, {"pin", pinName("processor", pin)}, {"value", valueFor(r, pin, plan.wild)}});
            } else {
                // One to three values at the same sample.
                const int64_t t = anySample();
                for (int i = r.range(1, 3); i > 0; --i)
                    step.entries.push_back(
                        {{"sample", t}, {"pin", pinName("processor", pin)}, {"value", valueFor(r, pin, plan.wild)}});
            }
        } else if (kind <= 4 && !guiPins.empty()) {
            const PinDescription& pin =
                *guiPins[static_cast<size_t>(r.range(0, static_cast<int32_t>(guiPins.size()) - 1))];
            step.entries.push_back(
                {{"sample", anySample()}, {"pin", pinName("gui", pin)}, {"value", valueFor(r, pin, plan.wild)}});
        } else if (kind == 5 && !audioInputs.empty()) {
            const PinDescription& pin =
                *audioInputs[static_cast<size_t>(r.range(0, static_cast<int32_t>(audioInputs.size()) - 1))];
            step.entries.push_back(
                {{"sample", anySample()}, {"pin", pinName("processor", pin)}, {"value", levelFor(r, plan.wild)}});
        } else if (plan.panel && kind <= 7) {
            // A press, moves and a release, a block or more apart.
            int64_t t = anySample();
            const int32_t flags = pointerFlags(r);
            step.entries.push_back({{"sample", t}, {"pointer", "down"}, {"point", point(r, plan)}, {"flags", flags}});
            for (int i = r.range(0, 6); i > 0; --i) {
                t = std::min(length - 1, t + r.range(0, 2 * plan.blockSize));
                step.entries.push_back(
                    {{"sample", t}, {"pointer", "move"}, {"point", point(r, plan)}, {"flags", flags}});
            }
            if (r.chance(0.9))
                step.entries.push_back({{"sample", std::min(length - 1, t + r.range(0, plan.blockSize))},
                                        {"pointer", "up"},
                                        {"point", point(r, plan)},
                                        {"flags", flags}});
        } else if (plan.panel && kind == 8) {
            static const int32_t deltas[] = {120, -120, 1, -1, 240, 12000, -12000, 0};
            step.entries.push_back({{"sample", anySample()},
                                    {"wheel", deltas[r.range(0, 7)]},
                                    {"point", point(r, plan)},
                                    {"flags", r.chance(0.7) ? 0 : pointerFlags(r)}});
        } else if (plan.panel && kind == 9) {
            step.entries.push_back({{"sample", anySample()}, {"hover", r.chance(0.8) ? point(r, plan) : json()}});
        } else if (plan.panel && kind == 10) {
            step.entries.push_back(
                {{"sample", anySample()}, {"menu", r.chance(0.8) ? json(r.range(0, 8)) : json("cancel")}});
        } else if (plan.panel) {
            step.entries.push_back({{"sample", anySample()},
                                    {"contextMenu", point(r, plan)},
                                    {"choose", r.chance(0.8) ? json(r.range(0, 8)) : json("cancel")}});
        } else {
            continue;
        }
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

json patchOf(const Plan& plan) {
    json patch;
    patch["sampleRate"] = plan.sampleRate;
    patch["blockSize"] = plan.blockSize;
    patch["durationSamples"] = plan.durationSamples;
    if (plan.panel) patch["panel"] = {{"size", {plan.width, plan.height}}};
    json module = {{"library", plan.library}, {"id", plan.moduleId}};
    if (plan.panel) module["rect"] = {0, 0, plan.width, plan.height};
    patch["modules"] = {{"m", module}};
    if (!plan.inputs.empty()) patch["inputs"] = plan.inputs;
    // In sample order; entries of one sample keep the plan's order.
    std::vector<const json*> entries;
    for (const Step& s : plan.steps)
        for (const json& e : s.entries) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(), [](const json* a, const json* b) {
        return (*a)["sample"].get<int64_t>() < (*b)["sample"].get<int64_t>();
    });
    json timeline = json::array();
    for (const json* e : entries) timeline.push_back(*e);
    if (!timeline.empty()) patch["timeline"] = std::move(timeline);
    if (!plan.audioOutputs.empty()) {
        json pins = json::array();
        for (int32_t index : plan.audioOutputs) pins.push_back("m.processor." + std::to_string(index));
        patch["outputs"] = {{"audio", {{"m.wav", pins}}}};
    }
    return patch;
}

std::string patchText(const Plan& plan) {
    const json patch = patchOf(plan);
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

}  // namespace kvxhost::fuzz
