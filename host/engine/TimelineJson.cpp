/*
 * Turns recorded GUI steps and pin values into JSON timeline entries, and reads a patch's timeline
 * list back into TimelineEntry and GuiStep records. On the writing side, timelineStep and
 * timelineValue each build one ordered object that opens with "sample", with patchPinName naming
 * the pin and valueJson turning its raw bytes into JSON. On the reading side, readTimeline walks
 * the list and hands any object carrying a step key to readGuiStep, parsing the rest as pin
 * values. Both paths go through timelineSample, so an entry gives either "at" seconds or a
 * "sample" number. Once the whole list is read, both collections are stable-sorted by sample.
 */
#include "TimelineJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "PatchReader.h"
#include "Utf8.h"

namespace kvxhost::engine {

using nlohmann::ordered_json;

ordered_json timelineStep(const Patch& patch, int64_t sample, const GuiStep& step) {
    ordered_json e{{"sample", sample}};
    const ordered_json point{step.point.x, step.point.y};
    // A negative item is written as "cancel" and any other as its number, e.g. -1 gives "cancel"
    // and 2 gives 2, the two forms menuItem reads back.
    const ordered_json item = step.item < 0 ? ordered_json("cancel") : ordered_json(step.item);
    switch (step.kind) {
        case GuiStep::Kind::pointerDown: e["pointer"] = "down"; break;
        case GuiStep::Kind::pointerMove: e["pointer"] = "move"; break;
        case GuiStep::Kind::pointerUp: e["pointer"] = "up"; break;
        case GuiStep::Kind::wheel: e["wheel"] = step.delta; break;
        // A hover away from the panel is written as JSON null, which readGuiStep turns back into
        // away = true.
        case GuiStep::Kind::hover: e["hover"] = step.away ? ordered_json() : point; break;
        case GuiStep::Kind::menu: e["menu"] = item; break;
        case GuiStep::Kind::contextMenu:
            e["contextMenu"] = point;
            e["choose"] = item;
            break;
        case GuiStep::Kind::snapshot:
            e["snapshot"] = step.file;
            // A snapshot of the whole panel has instance -1 and gets no "control" key; any other
            // value is used unchecked as an index into patch.instances.
            if (step.instance >= 0) e["control"] = patch.instances[static_cast<size_t>(step.instance)].name;
            break;
    }
    // Added after the switch so that, in the ordered object, point and flags follow the kind key:
    // sample, pointer or wheel, point, flags.
    if (e.contains("pointer") || e.contains("wheel")) {
        e["point"] = point;
        e["flags"] = step.flags;
    }
    return e;
}

// An int or float is read only when exactly 4 bytes are present, and is 0 otherwise; a bool is
// true when its first byte is nonzero and false when there are no bytes; any other datatype gives
// JSON null.
ordered_json valueJson(gmpi::PinDatatype type, const std::vector<uint8_t>& bytes) {
    switch (type) {
        case gmpi::DATATYPE_BOOL: return !bytes.empty() && bytes[0] != 0;
        case gmpi::DATATYPE_INT: {
            int32_t i = 0;
            if (bytes.size() == 4) std::memcpy(&i, bytes.data(), 4);
            return i;
        }
        case gmpi::DATATYPE_FLOAT: {
            float f = 0;
            if (bytes.size() == 4) std::memcpy(&f, bytes.data(), 4);
            // JSON has no NaN or infinity: a patch writes them as text.
            if (std::isnan(f)) return "nan";
            // e.g. positive infinity is written as "inf" and negative infinity as "-inf".
            if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
            return f;
        }
        case gmpi::DATATYPE_TEXT: {
            // The bytes are UTF-16 code units, so an odd trailing byte is dropped, e.g. 7 bytes
            // give 3 units.
            std::u16string text(bytes.size() / 2, u'\0');
            if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
            return gmpi_sdk::utf16ToUtf8(text);
        }
        case gmpi::DATATYPE_MIDI: {
            std::string hex;
            for (const uint8_t b : bytes) {
                char two[4];
                // Each byte becomes two uppercase hex digits, with single spaces between bytes:
                // 0x90 0x3C 0x7F give "90 3C 7F".
                std::snprintf(two, sizeof two, "%02X", b);
                hex += (hex.empty() ? "" : " ") + std::string(two);
            }
            return hex;
        }
        default: return nullptr;
    }
}

// The pin is found by matching pin.index among the module's GUI or processor pins, chosen by side.
// The endpoint's own label is the fallback when it has no instance or when no pin has that index.
std::string patchPinName(const Patch& patch, const Endpoint& pin) {
    if (pin.instance < 0) return pin.label;
    const Instance& instance = patch.instances[static_cast<size_t>(pin.instance)];
    const auto& pins = pin.side == Side::gui ? instance.module->guiPins : instance.module->processorPins;
    for (const auto& p : pins)
        if (p.index == pin.index) return instance.name + (pin.side == Side::gui ? ".gui." : ".processor.") + p.name;
    return pin.label;
}

ordered_json timelineValue(const Patch& patch, int64_t sample, const Endpoint& pin, const std::vector<uint8_t>& bytes) {
    return {{"sample", sample}, {"pin", patchPinName(patch, pin)}, {"value", valueJson(pin.type, bytes)}};
}

// The reader of a patch's timeline (PatchReader.h), beside the writer above.

using json = PatchReader::json;

// Each element is either a GUI step, meaning an object with any key from stepKeys, or a pin entry
// with "pin", "value" and exactly one of "at" and "sample". Parameter values go through
// parameterValue. Audio pins take a numeric level, and only when no connection or non-constant
// input signal feeds them. Every other pin takes its value as bytes of the pin's datatype. Any bad
// element stops the read through fail, named by its place in the list.
void PatchReader::readTimeline(const json& list, const std::string& where) {
    if (!list.is_array()) fail(where, "expected a list of {\"at\": seconds, \"pin\": PIN, \"value\": VALUE}");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = item(where, i);
        const json& e = list[i];
        if (e.is_object() &&
            std::any_of(stepKeys.begin(), stepKeys.end(), [&](const char* k) { return e.contains(k); })) {
            readGuiStep(e, at, i);
            continue;
        }
        // The equality holds when both or neither of "at" and "sample" are given, so exactly one
        // is required.
        if (!e.is_object() || !e.contains("pin") || !e.contains("value") || (e.contains("at") == e.contains("sample")))
            fail(at,
                 "expected {\"at\": seconds (or \"sample\": n), \"pin\": PIN, \"value\": VALUE}, or a "
                 "step for the panel's GUIs (pointer, wheel, hover, menu, contextMenu, snapshot)");
        for (const auto& [k, v] : e.items()) {
            (void)v;
            if (k != "at" && k != "sample" && k != "pin" && k != "value" && k != "comment")
                fail(key(at, k), "unknown key; expected at or sample, pin, value");
        }
        TimelineEntry entry;
        entry.where = at;
        // The list position is kept with the entry.
        entry.order = i;
        entry.sample = timelineSample(e, at);
        entry.pin = endpoint(string(e["pin"], key(at, "pin"), "a pin as \"instance.pin\""), key(at, "pin"));
        const Endpoint& p = entry.pin;
        if (p.side == Side::processor && p.output)
            fail(key(at, "pin"), p.label + " is an output; the timeline sets inputs");
        if (p.side == Side::parameter) {
            // The parameter index picks from patch_.parameters unchecked. Parameter entries skip
            // the audio and colour checks below.
            entry.value = parameterValue(patch_.parameters[static_cast<size_t>(p.index)],
                                         valueBytes(e["value"], p.type, key(at, "value")));
            patch_.timeline.push_back(std::move(entry));
            continue;
        }
        if (p.type == gmpi::DATATYPE_AUDIO) {
            // A connected audio input cannot be set from the timeline, and neither can one fed by
            // a non-constant signal from the patch's inputs.
            if (isConnectedInput(p))
                fail(key(at, "pin"), p.label + " is fed by a connection; only a level it holds can be set");
            for (const auto& input : patch_.inputs)
                if (input.pin.instance == p.instance && input.pin.index == p.index &&
                    input.signal.kind != Signal::Kind::constant)
                    fail(key(at, "pin"),
                         p.label + " is fed by a signal in " + input.where + "; only a constant level can be set");
            entry.level = number(e["value"], key(at, "value"), "a level");
        } else {
            entry.value = valueBytes(e["value"], p.type, key(at, "value"));
            warnOfHashedColour(p, e["value"], key(at, "value"));
        }
        patch_.timeline.push_back(std::move(entry));
    }
    // The sort runs only after every element is read. Being stable, it keeps same-sample entries
    // in list order, e.g. entries at samples 100, 50, 100 become 50, then the first 100, then the
    // second.
    std::stable_sort(patch_.timeline.begin(), patch_.timeline.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.sample < b.sample; });
    std::stable_sort(patch_.guiSteps.begin(), patch_.guiSteps.end(),
                     [](const GuiStep& a, const GuiStep& b) { return a.sample < b.sample; });
}

// "at" is converted by time(), while "sample" must be a whole number of at least 0. Either way the
// result must fall before the end of the run, e.g. with durationSamples 48000, sample 47999 is
// accepted and 48000 fails.
int64_t PatchReader::timelineSample(const json& e, const std::string& at) const {
    int64_t sample = 0;
    if (e.contains("at")) {
        sample = time(e["at"], key(at, "at"));
    } else {
        sample = integer(e["sample"], key(at, "sample"), "a sample number");
        if (sample < 0) fail(key(at, "sample"), "expected a sample at or after 0");
    }
    if (sample >= patch_.durationSamples)
        fail(at, "happens at sample " + std::to_string(sample) + ", after the end of the run (" +
                     std::to_string(patch_.durationSamples) + " samples)");
    return sample;
}

// The item of a menu step: its place in the menu from 0, or "cancel" (-1).
int32_t PatchReader::menuItem(const json& v, const std::string& where) const {
    if (v.is_string() && v.get<std::string>() == "cancel") return -1;
    // Anything that is not an integer becomes -1 here, so it fails the range check below with the
    // same message.
    const int64_t n = v.is_number_integer() ? v.get<int64_t>() : -1;
    if (n < 0 || n > 100000) fail(where, "expected the item's place in the menu (0 for the first), or \"cancel\"");
    return static_cast<int32_t>(n);
}

// Exactly one step key must be present. The patch needs a panel, and exactly one of "at" and
// "sample" must be given. Any other key must be in the set allowed for the step's kind, with
// "comment" accepted for every kind. Each kind then checks its own value before the step is
// appended to patch_.guiSteps.
void PatchReader::readGuiStep(const json& e, const std::string& at, size_t order) {
    std::string kind;
    for (const char* k : stepKeys)
        if (e.contains(k)) {
            // Finding a second step key fails, e.g. "pointer" and "wheel" together.
            if (!kind.empty()) fail(at, "one step at a time: both \"" + kind + "\" and \"" + k + "\" are given");
            kind = k;
        }
    if (!patch_.panel) fail(key(at, kind), "the patch has no \"panel\": GUI steps act on the panel's GUIs");
    if (e.contains("at") == e.contains("sample"))
        fail(at, "expected \"at\": seconds (or \"sample\": n) with the " + kind + " step");
    // kind must be one of these six keys, or allowed.at throws.
    static const std::map<std::string, std::set<std::string>> allowed{
        {"pointer", {"point", "flags"}}, {"wheel", {"point", "flags"}}, {"hover", {}}, {"menu", {}},
        {"contextMenu", {"choose"}},     {"snapshot", {"control"}}};
    for (const auto& [k, v] : e.items()) {
        (void)v;
        if (k != kind && k != "at" && k != "sample" && k != "comment" && allowed.at(kind).count(k) == 0) {
            std::string keys;
            // The error lists the keys the kind accepts, e.g. for contextMenu: "expected at or
            // sample, contextMenu, choose".
            for (const std::string& a : allowed.at(kind)) keys += ", " + a;
            fail(key(at, k), "unknown key; expected at or sample, " + kind + keys);
        }
    }
    GuiStep step;
    step.where = at;
    step.order = order;
    step.sample = timelineSample(e, at);
    const json& v = e[kind];
    const std::string vat = key(at, kind);
    // Returns the kind's default when "flags" is absent. A given value must be a whole number from
    // 0 to 0x7fffffff so that it fits an int32_t.
    const auto flags = [&](int32_t otherwise) {
        if (!e.contains("flags")) return otherwise;
        const int64_t f = integer(e["flags"], key(at, "flags"), "pointer flags, a whole number");
        if (f < 0 || f > 0x7fffffff) fail(key(at, "flags"), "expected pointer flags from 0 to 0x7fffffff");
        return static_cast<int32_t>(f);
    };
    // Used only by pointer and wheel steps. Hover and contextMenu take their point from the kind's
    // own value instead.
    const auto point = [&]() {
        if (!e.contains("point")) fail(at, "missing \"point\": [x, y] on the panel");
        return panelPoint(e["point"], key(at, "point"));
    };
    if (kind == "pointer") {
        const std::string what = string(v, vat, "\"down\", \"move\" or \"up\"");
        if (what == "down") {
            step.kind = GuiStep::Kind::pointerDown;
        } else if (what == "move") {
            step.kind = GuiStep::Kind::pointerMove;
        } else if (what == "up") {
            step.kind = GuiStep::Kind::pointerUp;
        } else {
            fail(vat, "expected \"down\", \"move\" or \"up\"");
        }
        step.point = point();
        // Pointer steps default their flags to 0x10, and wheel steps to 0.
        step.flags = flags(0x10);
    } else if (kind == "wheel") {
        step.kind = GuiStep::Kind::wheel;
        const int64_t delta = integer(v, vat, "a wheel turn, 120 a notch");
        // The bound is 10000 notches of 120 each, so a delta from -1200000 to 1200000 passes.
        if (delta < -1200000 || delta > 1200000) fail(vat, "expected a turn of at most 10000 notches (120 each)");
        step.delta = static_cast<int32_t>(delta);
        step.point = point();
        step.flags = flags(0);
    } else if (kind == "hover") {
        step.kind = GuiStep::Kind::hover;
        // A null hover value means the pointer has left the panel, and no point is read.
        if (v.is_null()) {
            step.away = true;
        } else {
            step.point = panelPoint(v, vat);
        }
    } else if (kind == "menu") {
        step.kind = GuiStep::Kind::menu;
        step.item = menuItem(v, vat);
    } else if (kind == "contextMenu") {
        step.kind = GuiStep::Kind::contextMenu;
        step.point = panelPoint(v, vat);
        if (!e.contains("choose")) fail(at, "missing \"choose\": the item's place in the menu, or \"cancel\"");
        step.item = menuItem(e["choose"], key(at, "choose"));
    } else {
        // Every kind not matched above is a snapshot.
        step.kind = GuiStep::Kind::snapshot;
        step.file = string(v, vat, "a PNG file name");
        checkOutputName(step.file, vat);
        // A name needs at least one character before ".png", so ".png" alone fails.
        if (step.file.size() < 5 || step.file.compare(step.file.size() - 4, 4, ".png") != 0)
            fail(vat, "expected a file name ending in .png");
        // outputFiles_ holds the names already used for output, so a second use of one fails.
        if (!outputFiles_.insert(step.file).second) fail(vat, "names " + step.file + " twice");
        if (std::none_of(patch_.instances.begin(), patch_.instances.end(),
                         [](const Instance& i) { return i.rect.has_value(); }))
            fail(vat, "the panel holds no drawn GUI to draw (give a GUI a \"rect\")");
        if (e.contains("control")) {
            const std::string name = string(e["control"], key(at, "control"), "an instance on the panel");
            const auto found = instanceIndex_.find(name);
            if (found == instanceIndex_.end() || !patch_.instances[static_cast<size_t>(found->second)].rect.has_value())
                fail(key(at, "control"), "\"" + name + "\" is no drawn GUI on the panel");
            // Measured as the snapshot will be: in the rectangle's own (single precision)
            // units, so a width lost to rounding at a large position counts as none.
            const gmpi::Rect& r = *patch_.instances[static_cast<size_t>(found->second)].rect;
            const double scale = patch_.panel->scale;
            const double width = static_cast<double>(r.right - r.left) * scale;
            const double height = static_cast<double>(r.bottom - r.top) * scale;
            // The negated test also fails on NaN. With width 0.5 at scale 1.5 the control is 0.75
            // pixels wide and fails; width 1 at scale 2 gives 2 and passes.
            if (!(width >= 1 && height >= 1))
                fail(key(at, "control"), "\"" + name + "\" is " + unitsText(width) + " x " + unitsText(height) +
                                             " pixels at the panel's scale, smaller than a pixel: a snapshot of it "
                                             "alone would have no pixels");
            // The index is later read by timelineStep to write the "control" name.
            step.instance = found->second;
        }
    }
    patch_.guiSteps.push_back(std::move(step));
}

}  // namespace kvxhost::engine
